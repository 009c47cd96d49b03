// The command family of the PC optimizer: its rows of the shell's command
// table and its guard; it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::pc_optimizer {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kPcOptimizerGuard{"app/pc-optimizer",
                                               "pc optimizer commands are only available in the PC Optimizer app"};

const Family& family();

}  // namespace kolva::pc_optimizer
