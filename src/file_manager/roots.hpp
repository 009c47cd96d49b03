// The panel's starting points: the user's places (home and the standard
// user folders of the user-dirs file) and the drives (the root folder and
// media mounted under /media, /mnt and /run/media).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fw/result.hpp"

namespace kolva::file_manager {

struct Place {
    std::string id, path;
};
struct Drive {
    std::string name, path;
};
struct FileRoots {
    std::vector<Place> places;
    std::vector<Drive> drives;
};

// `home` is HOME's value (none when unset); `mounts` the mount table's path.
FileRoots file_roots(const char* home, const std::string& mounts = "/proc/mounts");

fw::Json roots_json(const FileRoots& roots);
// fm_roots's answer: the roots of `home` and `mounts` as JSON.
fw::Json roots_json(const char* home, const std::string& mounts = "/proc/mounts");

}  // namespace kolva::file_manager
