// Whether a folder of code that the process is about to load can be trusted:
// nobody but root and the given account can change what it holds. And the
// walk that check begins with, for any folder whose path is handed on.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "fw/handles.hpp"
#include "fw/result.hpp"

namespace fw {

// Why a walk down a path stopped: the path at fault and what is wrong with
// it, or the call that failed there.
struct FolderFault {
    std::string path;
    std::string reason;  // "is owned by uid N", ...; for a failed call its os_error text
    int error = 0;       // the failed call's errno; 0 when a folder is what is wrong

    // "PATH REASON", or "PATH: REASON" for a failed call.
    std::string text() const;
};

// Opens `folder`, an absolute path, from "/" one component at a time
// without following links, and examines every folder on the way, `folder`
// itself included, through the descriptor that the next one is opened from:
// each belongs to root or `user`, and one that group or others may write has
// the sticky bit, so no other account can rename or replace what it holds.
// Where that holds, the path leads to the folder reached until root or
// `user` changes it. The folder's descriptor (O_PATH: for fstat and the *at
// calls), or the first fault.
std::expected<Fd, FolderFault> open_rename_safe_folder(const std::string& folder, uid_t user);

// `folder` is an absolute path without symbolic links. It passes when
// - every folder above it passes the walk above;
// - the folder itself belongs to root or `user` and neither group nor others
//   may write it;
// - it holds exactly one entry, `only_entry`, a regular file that belongs to
//   root or `user` and that neither group nor others may write.
// Each entry is examined without following it. The error names the path at
// fault and why; a failing call gives "PATH: strerror (os error N)".
Result<void> check_private_folder(const std::string& folder, std::string_view only_entry, uid_t user);

}  // namespace fw
