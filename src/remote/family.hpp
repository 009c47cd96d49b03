// The command family of remote-desktop control: its rows of the shell's
// command table, its guard and the shared state it registers
// (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::remote {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kRemoteDesktopGuard{"app/remote-desktop", "not the remote-desktop app"};

const Family& family();

}  // namespace kolva::remote
