// When the splash gives way to the main window.
#pragma once

#include "fw/app.hpp"

namespace kolva {

// Waits for the page or 8 s, logs, shows and focuses "main", closes "splash".
void splash_closer_thread(fw::Window main_window, fw::App app);

}  // namespace kolva
