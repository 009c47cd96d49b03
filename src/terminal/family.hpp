// The command family of the terminal: its rows of the shell's command table,
// its guard and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::terminal {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kTerminalGuard{"app/terminal", "terminal commands are only available in the Terminal app"};

const Family& family();

}  // namespace kolva::terminal
