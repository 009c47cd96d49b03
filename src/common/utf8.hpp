// The well-formed UTF-8 byte sequences (the Unicode standard's table of
// them): what a sequence's first byte says about its length and about the
// range of its second byte. Every byte after the second is a continuation
// byte, 0x80 to 0xBF. And bytes made text by that table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kolva {

constexpr bool utf8_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

struct Utf8Lead {
    std::size_t length = 0;  // of the sequence; 0 for a byte that begins none
    unsigned char lo = 0x80, hi = 0xBF;  // the range of its second byte

    constexpr bool takes_second(unsigned char c) const { return c >= lo && c <= hi; }
};

// The narrower second-byte ranges keep out overlong forms (after E0, F0),
// surrogates (after ED) and code points above U+10FFFF (after F4).
constexpr Utf8Lead utf8_lead(unsigned char c) {
    using byte = unsigned char;
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c >= 0xE0 && c <= 0xEF) return {3, byte(c == 0xE0 ? 0xA0 : 0x80), byte(c == 0xED ? 0x9F : 0xBF)};
    if (c >= 0xF0 && c <= 0xF4) return {4, byte(c == 0xF0 ? 0x90 : 0x80), byte(c == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

// Text with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kolva
