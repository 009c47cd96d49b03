// The command family of the terminal: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::terminal {

const Family& family();

}  // namespace kolva::terminal
