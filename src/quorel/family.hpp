// The command family of the software installer bridge: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::quorel {

const Family& family();

}  // namespace kolva::quorel
