// The commands that change the file system or hand a file to the desktop.
// Nothing here replaces what exists: new files and folders are created
// exclusively, renames and moves never replace their target, and an item
// whose name is taken gets the next free numbered name instead.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"

namespace kolva::file_manager {

inline constexpr int kLastNumber = 9999;

// The path with " (n)" between the stem and the extension of its last
// component: "report (2).pdf", "archive.tar (2).gz", ".bashrc (2)".
std::string numbered_name(std::string_view path, int n);

// Makes an item at `path` or, when that name is taken, at the first free
// name of "path (2)" ... "path (9999)". A name is free when its own status
// cannot be read, so a dangling link takes its name. `make` creates the item
// at one name and answers 0 or the error number; EEXIST (the name was taken
// meanwhile) goes on to the next name. Answers the name used, or the error
// number (EEXIST when every name is taken). A relative path is taken in the
// open folder `dir`.
std::expected<std::string, int> unique_target_path(const std::string& path,
                                                   const std::function<int(const std::string&)>& make,
                                                   int dir = AT_FDCWD);

// An empty file at `path` or its first free numbered name; {"path"}: the
// name used.
fw::Result<fw::Json> new_file(const std::string& path);
// A folder likewise, the missing folders above it created first.
fw::Result<fw::Json> make_folder(const std::string& path);
// Renames within the same folder; {"path"}: the new path.
fw::Result<fw::Json> rename_item(const std::string& path, const std::string& name);

// Copies or moves each source into `dest`, in order, stopping at the first
// failure; {"done"}: the number handled. A copy follows the named source when
// it is a link; links inside a copied tree stay links. A move renames, and
// only across file systems copies and then trashes the source.
fw::Result<fw::Json> copy_items(const std::vector<std::string>& sources, const std::string& dest);
fw::Result<fw::Json> move_items(const std::vector<std::string>& sources, const std::string& dest);

// Moves the paths to the user's trash, in order, stopping at the first
// failure; {"done"}: the number of paths.
fw::Result<fw::Json> trash_paths(const std::vector<std::string>& paths);

// Starts the desktop's opener (`xdg-open`) on the path, made absolute, and
// does not wait for it.
fw::Result<void> open_with_desktop(const std::string& path);

}  // namespace kolva::file_manager
