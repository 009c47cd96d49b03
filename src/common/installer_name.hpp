// What the two chunked downloads (self-update and the software installer
// bridge) share: the file-name rule and their folder in the temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva {

// The page's file name made safe: its last "/" or "\" component, only ASCII
// letters, digits, "-", "." and "_" kept, dots trimmed at both ends. Fails with
// "bad installer name" (empty, or over 128 bytes) or "unsupported installer
// kind" (not .exe, .msi, .appimage or .deb in any case).
fw::Result<std::string> installer_file_name(std::string_view filename);

// temp_dir()/name, created with its parents. The temporary folder is shared
// with other users, so a folder there that is a symbolic link or belongs to
// someone else is refused: its owner could swap the file between the upload
// and the start of the installer.
fw::Result<std::string> make_download_folder(std::string_view name);

}  // namespace kolva
