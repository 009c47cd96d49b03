#include "guards.hpp"

#include "kolva/config.hpp"

namespace kolva {

fw::Result<void> check_guard(const FamilyGuard& guard, std::string_view start_address) {
    if (start_address.find(guard.panel_path) != std::string_view::npos) return {};
    return fw::fail(std::string(guard.refusal));
}

fw::Result<void> require(const FamilyGuard& guard) { return check_guard(guard, config::kBuiltinStartAddress); }

}  // namespace kolva
