// The utility families' guards: each family answers only in the build whose
// built-in start address names its panel.
#pragma once

#include <string_view>

#include "fw/result.hpp"

namespace kolva {

struct FamilyGuard {
    std::string_view panel_path;
    std::string_view refusal;
};

inline constexpr FamilyGuard kSystemMonitorGuard{
    "app/system-monitor", "system monitor commands are only available in the System Monitor app"};
inline constexpr FamilyGuard kPcOptimizerGuard{
    "app/pc-optimizer", "pc optimizer commands are only available in the PC Optimizer app"};
inline constexpr FamilyGuard kFileManagerGuard{
    "app/file-manager", "file commands are only available in the File Manager app"};
inline constexpr FamilyGuard kTerminalGuard{
    "app/terminal", "terminal commands are only available in the Terminal app"};
inline constexpr FamilyGuard kSecuritySuiteGuard{
    "app/security-suite", "security suite commands are only available in the Security Suite app"};
inline constexpr FamilyGuard kRemoteDesktopGuard{"app/remote-desktop", "not the remote-desktop app"};

// Ok when `start_address` contains the guard's panel path (a plain,
// case-sensitive substring); else the guard's refusal.
fw::Result<void> check_guard(const FamilyGuard& guard, std::string_view start_address);

// The same against this build's built-in start address.
fw::Result<void> require(const FamilyGuard& guard);

}  // namespace kolva
