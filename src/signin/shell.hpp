// What the shell's start-up asks of sign-in, in the order it asks: the
// command-line modes before any window, the main window's first page, and
// the checks that follow the main window for a sign-out made elsewhere.
#pragma once

#include <string>

#include "fw/app.hpp"
#include "signin/cli.hpp"

namespace kolva::signin {

// With shared sign-in on, the start-up hand-off's address (startup_handoff);
// with it off, `start_url` itself, after the line "start: off".
std::string first_page_address(const std::string& start_url);

// With shared sign-in on, the main window checks for a sign-out made
// elsewhere whenever it gains focus, and a detached thread checks every
// 1.5 s while the window lives; with it off, nothing.
void watch_main_window(const fw::Window& window, const std::string& start_url);

}  // namespace kolva::signin
