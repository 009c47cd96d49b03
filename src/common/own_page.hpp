#pragma once

#include "fw/app.hpp"

namespace kolva {

// The window is "main" and shows an https page on the built-in start host:
// the application's own page, which the gate, ready and sign-in commands serve.
bool is_own_main_page(const fw::Window& window);

}  // namespace kolva
