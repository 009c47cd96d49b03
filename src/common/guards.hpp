// A utility family's guard: the family answers only in the build whose
// built-in start address names its panel. Each family defines its own guard
// beside its family declaration.
#pragma once

#include <string_view>

#include "fw/result.hpp"

namespace kolva {

struct FamilyGuard {
    std::string_view panel_path;
    std::string_view refusal;
};

// Ok when `start_address` contains the guard's panel path (a plain,
// case-sensitive substring); else the guard's refusal.
fw::Result<void> check_guard(const FamilyGuard& guard, std::string_view start_address);

// The same against this build's built-in start address.
fw::Result<void> require(const FamilyGuard& guard);

}  // namespace kolva
