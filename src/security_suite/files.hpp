// File helpers of the security suite: knowing what a path names before it is
// opened, so that no pipe, device or socket is ever opened, and telling the
// kernel's own file systems (proc, sysfs and the like) from those that hold
// files.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "fw/handles.hpp"

namespace kolva::security_suite {

// What a path names, links followed; none when its status cannot be read,
// also for a path holding a NUL byte. `link`: the path itself is a symbolic
// link.
struct Examined {
    struct stat status;
    bool link;
};
std::optional<Examined> examine(const std::string& path);

// The examined file opened for reading when it is a regular file and the
// path still names that same file; none otherwise. Nothing but a regular
// file is ever opened, and the open never waits. `opened` gets the status of
// the open file.
fw::Fd open_examined(const std::string& path, const Examined& examined, struct stat* opened = nullptr);

// examine, then open_examined.
fw::Fd open_regular(const std::string& path, struct stat* status = nullptr);

// Whether the open file or folder lies on one of the kernel's pseudo file
// systems (proc, sysfs, cgroup, debugfs, ...), whose files are not stored
// anywhere: reading one may take hours, never end or change the system.
bool on_pseudo_file_system(int fd);

}  // namespace kolva::security_suite
