// The command family of window control and further windows: its rows of the
// shell's command table; it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"

namespace kolva::window {

const Family& family();

}  // namespace kolva::window
