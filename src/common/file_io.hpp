// Writing and copying file contents, going on where the kernel stops short.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fw/result.hpp"

namespace kolva {

// Writes all of `bytes` to `fd`; the operating system's text on failure.
fw::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
fw::Result<void> write_all(int fd, std::string_view bytes);

// Copies `from` from its current offset to its end into `to`, inside the
// kernel where the file systems allow it; the operating system's text on
// failure.
fw::Result<void> copy_bytes(int from, int to);

}  // namespace kolva
