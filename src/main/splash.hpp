// When the splash gives way to the main window, and the gate and ready
// commands of the panel's own page.
#pragma once

#include <atomic>
#include <span>

#include "common/family.hpp"
#include "common/own_page.hpp"
#include "fw/app.hpp"

namespace kolva {

// Set once the panel page reports that its first screen is up.
extern std::atomic<bool> page_ready;

// Waits for the page or 8 s, logs, shows and focuses "main", closes "splash".
void splash_closer_thread(fw::Window main_window, fw::App app);

// kolva_app_ready, kolva_gate_open, kolva_gate_show.
const Family& gate_family();

}  // namespace kolva
