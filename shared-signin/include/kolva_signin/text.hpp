// Small text helpers shared by the sign-in code.
#pragma once

#include <string_view>

namespace kolva::signin {

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The text without Unicode white space (White_Space property) at both ends.
// Bytes that are not well-formed UTF-8 count as non-space.
std::string_view trim_space(std::string_view text);

}  // namespace kolva::signin
