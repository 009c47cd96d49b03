// The command family of the security suite: its rows of the shell's command
// table and its guard; it registers no shared state (src/main/families.def).
#pragma once

#include "common/family.hpp"
#include "common/guards.hpp"

namespace kolva::security_suite {

// The family answers only in the build of its panel.
inline constexpr FamilyGuard kSecuritySuiteGuard{
    "app/security-suite", "security suite commands are only available in the Security Suite app"};

const Family& family();

}  // namespace kolva::security_suite
