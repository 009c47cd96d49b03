// Texts that every part of the program reads or writes the same way: UTF-8
// as the Unicode standard defines it, white space trimmed and split by the
// Unicode rule, texts split at a separator, and the operating system's error
// text. Nothing but the standard library, so that the sign-in library shares
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), with its
// code point in `code_point`; 0 when the bytes there are truncated, overlong,
// a surrogate, above U+10FFFF or no sequence's first byte.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The text without Unicode white space (White_Space property) at both ends.
// Bytes that are not well-formed UTF-8 count as non-space.
std::string_view trim_space(std::string_view text);
// The same at the start only.
std::string_view trim_space_start(std::string_view text);

// The parts of the text between runs of Unicode white space, by the same
// rule; none for a text of white space only.
std::vector<std::string_view> split_space(std::string_view text);

// The parts of the text between each `separator`, empty ones included: one
// for a text without it.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// strerror(errnum) followed by " (os error N)".
std::string os_error(int errnum);

}  // namespace fw
