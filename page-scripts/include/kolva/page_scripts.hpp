#pragma once

#include <string_view>

namespace kolva {

// The shell's page script (speech bridge, launcher scope guard, installer
// bridge, ready signal), injected after the page globals into the top-level
// document of the main window and of the windows that the page opens.
std::string_view desktop_bridge_script();

}  // namespace kolva
