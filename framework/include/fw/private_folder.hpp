// Whether a folder of code that the process is about to load can be trusted:
// nobody but root and the given account can change what it holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace fw {

// `folder` is an absolute path without symbolic links. It passes when
// - every folder above it belongs to root or `user`, and one that group or
//   others may write has the sticky bit (so nobody else can rename what is
//   in it);
// - the folder itself belongs to root or `user` and neither group nor others
//   may write it;
// - it holds exactly one entry, `only_entry`, a regular file that belongs to
//   root or `user` and that neither group nor others may write.
// Each folder is opened from the one above it without following links and
// each entry is examined without following it. The error names the path at
// fault and why; a failing call gives "PATH: strerror (os error N)".
Result<void> check_private_folder(const std::string& folder, std::string_view only_entry, uid_t user);

}  // namespace fw
