// The command family of speech output: its rows of the shell's command table;
// it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::speech {

const Family& family();

}  // namespace kolva::speech
