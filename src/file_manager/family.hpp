// The command family of the file manager: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::file_manager {

const Family& family();

}  // namespace kolva::file_manager
