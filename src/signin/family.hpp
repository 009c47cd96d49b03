// The command family of the shared sign-in's page commands: its rows of the
// shell's command table; it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::signin {

const Family& family();

}  // namespace kolva::signin
