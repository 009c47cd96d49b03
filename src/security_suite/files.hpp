// File helpers of the security suite: reading only what is a regular file,
// without ever blocking on a pipe or a device.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fw/handles.hpp"

namespace kolva::security {

// The file at `path` (links followed) opened for reading, when the opened
// file is a regular one; none otherwise, also for a path holding a NUL byte.
// The open never waits for a writer or a device.
fw::Fd open_regular(const std::string& path, struct stat* status = nullptr);

// read(2) that retries interrupted calls.
long read_some(int fd, char* buffer, std::size_t size);

}  // namespace kolva::security
