// The command family of the system monitor: its rows of the shell's
// command table and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::system_monitor {

const Family& family();

}  // namespace kolva::system_monitor
