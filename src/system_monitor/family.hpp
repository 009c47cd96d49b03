// The command family of the system monitor: its rows of the shell's command
// table, its guard and the shared state it registers (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::system_monitor {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kSystemMonitorGuard{
    "app/system-monitor", "system monitor commands are only available in the System Monitor app"};

const Family& family();

}  // namespace kolva::system_monitor
