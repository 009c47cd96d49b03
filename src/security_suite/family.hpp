// The command family of the security suite: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::security_suite {

const Family& family();

}  // namespace kolva::security_suite
