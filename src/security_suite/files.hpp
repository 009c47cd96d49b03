// File helpers of the security suite: reading only what is a regular file,
// without ever blocking on a pipe or a device, and writing through a
// temporary file that is renamed into place.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "fw/handles.hpp"

namespace kolva::security {

// The file at `path` (links followed) opened for reading, when the opened
// file is a regular one; none otherwise, also for a path holding a NUL byte.
// The open never waits for a writer or a device.
fw::Fd open_regular(const std::string& path, struct stat* status = nullptr);

// read(2) that retries interrupted calls.
long read_some(int fd, char* buffer, std::size_t size);

// Everything up to the end of the file; none when a read fails.
std::optional<std::string> read_to_end(int fd);

// A new file with an unused name of the form ".kolva-PREFIX-XXXXXX" in the
// folder `dir`, opened for writing with `mode` (less the umask); its name
// goes to `name`.
fw::Fd create_temporary(int dir, std::string_view prefix, mode_t mode, std::string& name);

}  // namespace kolva::security
