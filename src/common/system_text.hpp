// Reading what the kernel's files and outside programs write: files whole or
// their start, lines, white-space fields and numbers. Numbers are read the
// same way in every locale (GTK sets the user's, whose decimal comma would
// read "0.52" as 0), and sizes saturate instead of wrapping.
//
// White space comes in two kinds here. Text that the kernel writes (/proc,
// /sys) pads and separates its fields with ASCII white space only, and bytes
// inside a field (a mount point, a device's model) are data even where they
// spell Unicode white space: trim_kernel and kernel_fields read it. Every
// other text, files that users edit and what programs print, is trimmed and
// split by the Unicode rule (fw::trim_space, fw::split_space).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/handles.hpp"

namespace kolva {

// Files that are read whole (kernel tables, the system's own configuration,
// a process's command line) end at this bound, far above any real size, so
// that a file without end (a device behind a link, a broken file system)
// cannot take the shell's memory. A larger file is never cut short: it
// counts as unreadable, and the log names it.
inline constexpr std::size_t kWholeFileLimit = std::size_t(256) << 20;

// Reads the first `max` bytes of the file `name` (relative to the open folder
// `dir`, or AT_FDCWD) into `out`, for files of which only the start counts;
// false when it cannot be opened or read. The open never blocks (a FIFO
// gives nothing) and follows links.
bool read_file_at(int dir, const char* name, std::string& out, std::size_t max);
std::optional<std::string> read_file(const std::string& path, std::size_t max);
// The same for the whole file: false, or none, also when it holds more than
// `limit` bytes, which the log then says.
bool read_whole_at(int dir, const char* name, std::string& out, std::size_t limit = kWholeFileLimit);
std::optional<std::string> read_whole(const std::string& path, std::size_t limit = kWholeFileLimit);
// Reads the file `path` from its start through `file`, which is opened on
// first use and kept (opening a kernel file costs many times what reading it
// again does), and opened anew once when a read fails (the file went away or
// came back); at most `max` bytes. False when it cannot be opened or read.
bool read_kept_file(const std::string& path, fw::Fd& file, std::string& out, std::size_t max);
// The whole of a regular file; anything else, or a file of more than `limit`
// bytes (which the log says), gives nothing.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit = kWholeFileLimit);

// The text of a kernel file, trimmed as trim_kernel does.
std::optional<std::string> read_trimmed(const std::string& path);
// Whether the path names something, links followed.
bool exists(const std::string& path);
// The path with every link resolved.
std::optional<std::string> real_path(const std::string& path);
// `name` inside `folder`, with one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);
// Calls `f` with the open folder and each entry's name but "." and "..", in
// the order the folder yields them; false when the folder cannot be opened.
bool for_each_entry(const std::string& folder, const std::function<void(int dir, const std::string& name)>& f);

// The lines of a text: each ends at "\n", a "\r" before it is dropped; a last
// line without "\n" counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);
// The fields of a line of kernel text, split at runs of ASCII white space
// (blank, tab, line feed, carriage return, form feed, vertical tab); none for
// a blank line.
std::vector<std::string_view> kernel_fields(std::string_view line);
// Kernel text without ASCII white space at either end.
std::string_view trim_kernel(std::string_view text);

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// An optional "+" and decimal digits, no overflow (a lone sign is no number).
std::optional<std::uint32_t> parse_u32(std::string_view text);
// A decimal floating-point number after trimming Unicode white space:
// optional sign, digits with an optional fraction and exponent, or the words
// for infinity and not-a-number. Anything else ("[N/A]", "-") is none.
std::optional<double> parse_number(std::string_view text);

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}
// Truncated toward zero; negative and not-a-number give 0, values beyond the
// range the largest value.
std::uint64_t saturating_u64(double value);

}  // namespace kolva
