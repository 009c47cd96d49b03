// The setup hook: shared state, the sign-in hand-off, the splash and main
// windows with their page scripts, media policy, sign-out checks, and the
// thread that swaps the splash for the main window.
#pragma once

#include <string>

#include "fw/app.hpp"

namespace kolva {

struct SetupCapture {
    std::string title;
    std::string start_url;  // the effective start address
};

// The first two-byte language code among LC_ALL, LC_MESSAGES and LANG, or "".
std::string page_language();

std::string splash_globals_script(const std::string& language);
std::string main_globals_script(const std::string& start_url, const std::string& language);

fw::Result<void> setup_shell(const SetupCapture& capture, fw::App app);

}  // namespace kolva
