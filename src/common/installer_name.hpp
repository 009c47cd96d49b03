// What the two chunked downloads (self-update and the software installer
// bridge) share: the file-name rule, their folder in the temporary folder,
// how their files are made and appended to, and what a download has received.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva {

// The page's file name made safe: its last "/" or "\" component, only ASCII
// letters, digits, "-", "." and "_" kept, dots trimmed at both ends. Fails with
// "bad installer name" (empty, or over 128 bytes) or "unsupported installer
// kind" (not .exe, .msi, .appimage or .deb in any case).
fw::Result<std::string> installer_file_name(std::string_view filename);

// temp_dir()/name as an absolute path (a relative TMPDIR is taken from the
// working folder), made with its parents; the folder itself is made 0700.
// The temporary folder is shared with other users, so a folder there that is
// a symbolic link, not a folder, someone else's, or writable by group or
// others is refused with "Permission denied (os error 13)": whoever can write
// there could swap a file between the upload and the installation.
fw::Result<std::string> make_download_folder(std::string_view name);

// The new, empty download file for the page's `filename`: the installer-name
// rule, then `folder_name`'s download folder, then the file, created or
// emptied without following a link in its place. Its path.
fw::Result<std::string> new_download_file(std::string_view folder_name, std::string_view filename);

// Appends to an existing download file (never made again, a link in its
// place is refused).
fw::Result<void> append_to_download(const std::string& path, std::span<const std::uint8_t> bytes);

// A download in progress: its file and what has come of it.
struct ChunkedDownload {
    std::optional<std::string> path;  // the file being written; none between downloads
    std::uint64_t total = 0;          // announced size, 0 when none was announced
    std::uint64_t received = 0;       // bytes appended since the last begin

    // Starts over with the new, empty `file`.
    void restart(std::string file, std::optional<std::uint64_t> announced);
    // Appends decoded bytes to the file ("no download in progress" without
    // one); the bytes received so far.
    fw::Result<std::uint64_t> append(std::span<const std::uint8_t> bytes);
};

}  // namespace kolva
