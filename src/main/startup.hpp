// The shell's start-up: configuration, sign-in modes, WebKit switches, start
// address, title, and the framework's event loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kolva {

// The Persian or the English window title, by the locale variables.
std::string choose_app_title();

// The first real argument when it is https on the built-in host (kept exactly
// as typed), else the built-in start address.
std::string effective_start_address(const std::vector<std::string>& args);

// The value of an environment variable when it is set and valid UTF-8, with
// Unicode white space trimmed from both ends.
std::optional<std::string> env_text(const char* name);

// The program: never returns.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace kolva
