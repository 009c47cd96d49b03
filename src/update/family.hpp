// The command family of self-update: its rows of the shell's command table and
// the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::update {

const Family& family();

}  // namespace kolva::update
