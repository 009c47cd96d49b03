// Reading, writing and copying file contents, going on where the kernel stops
// short, putting a new file in place in one step, and the temporary folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva {

// One read(2) of up to `count` bytes, made again only when a signal
// interrupted it: the bytes read, 0 at the end, or -1 with errno set.
ssize_t read_once(int fd, char* into, std::size_t count);

// TMPDIR, or "/tmp" when it is unset.
std::string temp_dir();

// Reads the open file from its offset into `out`, at most `max` bytes (ask
// for `max` + 1 to tell a larger file); false when a read fails.
bool read_up_to(int fd, std::string& out, std::size_t max);

// Writes all of `bytes` to `fd`; the operating system's text on failure.
fw::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
fw::Result<void> write_all(int fd, std::string_view bytes);

// Copies `from` from its current offset to its end into `to`, inside the
// kernel where the file systems allow it; the operating system's text on
// failure.
fw::Result<void> copy_bytes(int from, int to);

// Makes the folder `path` and the missing folders above it, each with `mode`
// less the umask; an existing folder (or a link to one) is fine. The text
// of the mkdir that failed ("File exists (os error 17)" where a file is in
// the way).
fw::Result<void> make_folders(const std::string& path, mode_t mode);

// How place_file puts a new file in place.
struct Placement {
    mode_t create_mode = 0600;   // of the new file, less the umask
    std::optional<mode_t> mode;  // set exactly before it moves
    bool replace = true;         // over what is at the name, else only where nothing is
    bool sync = false;           // on disk before it moves
};

// Writes a new file through `write` under a hidden name of its own in the
// folder `dir` (".kolva-write-XXXXXX", which ends like no kind of file the
// shell lists), then moves it to `name` in one step, so that `name` holds
// either what it held or all of the new file. Whatever fails, the hidden
// file goes; the operating system's text (or `write`'s) on failure.
fw::Result<void> place_file(int dir, const std::string& name, const Placement& how,
                            const std::function<fw::Result<void>(int fd)>& write);

}  // namespace kolva
