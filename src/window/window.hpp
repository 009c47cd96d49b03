// Page commands on windows: control of the calling window, further windows of
// this process and further instances of the shell.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/family.hpp"

namespace kolva {

// The label of a window that kolva_open_window opens: ASCII letters, digits,
// "_" and "-" kept, at most 48 of them, "kolva-game" when none is left.
std::string window_label(std::string_view requested);


}  // namespace kolva
