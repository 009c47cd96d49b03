// The command family of remote-desktop control: its rows of the shell's
// command table and its guard; it registers no shared state
// (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::remote {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kRemoteDesktopGuard{"app/remote-desktop", "not the remote-desktop app"};

const Family& family();

}  // namespace kolva::remote
