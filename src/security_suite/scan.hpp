// Scanning files for the suite's one built-in signature, the standard
// anti-virus test text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"
#include "security_suite/state.hpp"

namespace kolva::security_suite {

// Split so that this source is not itself taken for the test file.
inline constexpr std::string_view kSignature =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$"
    "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(kSignature.size() == 68);
inline constexpr std::string_view kSignatureName = "EICAR-Test-File";

// The signature's name when the file at `path` holds it anywhere; none for a
// clean file and for anything that cannot be read. Only regular files are
// opened (links followed), and only those that lie on no pseudo file system
// are read, in pieces, so a pipe, a device, a kernel file or a huge file
// never blocks or fills memory.
std::optional<std::string_view> detect_signature(const std::string& path);

// A file that holds the signature; the path as text.
struct ScanHit {
    std::string path;
};

// Walks the tree at `path` depth first, links followed, each folder's
// entries in listing order: every path that is not a folder adds one to
// `count` and is tested, each hit appended to `hits`. A folder that is
// already being walked further up (a link back to it) is not entered again,
// nor is one below `path` that lies on a pseudo file system.
void scan_tree(const std::string& path, std::uint64_t& count, std::vector<ScanHit>& hits);

// The folder `av_scan` walks: HOME for "quick" and "full" ("." when HOME is
// unset or not UTF-8), `path` or "." for "custom"; none for any other mode.
std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path, const char* home);

// The direct entries of one folder, each tested (a folder entry never hits);
// nothing when `path` is no folder or cannot be listed.
struct FolderScan {
    std::uint64_t scanned = 0;
    std::vector<ScanHit> infected;
};
FolderScan scan_folder(const std::string& path);

// The three scans as the page gets them. scan_by_mode walks the root that
// `mode` chooses (scan_root, `home` standing for HOME) and reads no state, so
// it takes no lock; "unknown scan mode" for a mode that chooses none. The
// other two hold the state's lock for the whole scan.
fw::Result<fw::Json> scan_by_mode(std::string_view mode, const std::optional<std::string>& path, const char* home);
fw::Result<fw::Json> scan_usb_folder(SecurityState& state, const std::string& path);
fw::Result<fw::Json> check_download(SecurityState& state, const std::string& path);

}  // namespace kolva::security_suite
