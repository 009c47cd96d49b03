// Installer file names: the rule that makes the name a page gives safe, and
// the kind of installer a name's ending says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva {

// The kinds of installer file, told by the name's ending in any letter case.
enum class InstallerKind {
    WindowsSetup,   // ".exe", ".msi"
    AppImage,       // ".appimage"
    DebianPackage,  // ".deb"
};

// The kind that `name` ends as; none for any other ending.
std::optional<InstallerKind> installer_kind(std::string_view name);

// The page's file name made safe: its last "/" or "\" component, only ASCII
// letters, digits, "-", "." and "_" kept, dots trimmed at both ends. Fails with
// "bad installer name" (empty, or over 128 bytes) or "unsupported installer
// kind" (not .exe, .msi, .appimage or .deb in any case).
fw::Result<std::string> installer_file_name(std::string_view filename);

}  // namespace kolva
