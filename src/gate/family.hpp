// The command family of the gate and ready commands of the panel's own page:
// its rows of the shell's command table; it registers no shared state
// (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::gate {

const Family& family();

}  // namespace kolva::gate
