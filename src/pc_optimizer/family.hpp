// The command family of the PC optimizer: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::pc_optimizer {

const Family& family();

}  // namespace kolva::pc_optimizer
