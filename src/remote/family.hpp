// The command family of remote-desktop control: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::remote {

const Family& family();

}  // namespace kolva::remote
