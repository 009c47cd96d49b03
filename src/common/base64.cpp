#include "base64.hpp"

#include <array>

namespace kolva {
namespace {

constexpr std::uint8_t kSkip = 64, kEnd = 65, kBad = 66;

// Every byte's value: 0 to 63 for the alphabet, else what it does.
constexpr std::array<std::uint8_t, 256> kSextet = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(kBad);
    for (int i = 0; i < 26; ++i) table['A' + i] = std::uint8_t(i), table['a' + i] = std::uint8_t(26 + i);
    for (int i = 0; i < 10; ++i) table['0' + i] = std::uint8_t(52 + i);
    table['+'] = 62, table['/'] = 63;
    for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kSkip;
    table['='] = kEnd;
    return table;
}();

// A group of four alphabet characters is one lookup each: the character's
// six bits already in their place among the group's 24, or a bit above them
// for any other byte.
constexpr std::uint32_t kNotAlphabet = 1u << 24;
using Quad = std::array<std::uint32_t, 256>;
constexpr Quad quad_table(int position) {
    Quad table{};
    for (int c = 0; c < 256; ++c)
        table[c] = kSextet[c] < 64 ? std::uint32_t(kSextet[c]) << (18 - 6 * position) : kNotAlphabet;
    return table;
}
constexpr std::array<Quad, 4> kQuad = {quad_table(0), quad_table(1), quad_table(2), quad_table(3)};

}  // namespace

fw::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::uint8_t* o = out.data();
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    std::uint32_t bits = 0;
    int pending = 0;
    for (;;) {
        // Between groups, whole groups of alphabet characters go four at a
        // time; whitespace, "=" and bad bytes take the byte-wise path below.
        if (pending == 0) {
            while (end - p >= 4) {
                std::uint32_t v = kQuad[0][p[0]] | kQuad[1][p[1]] | kQuad[2][p[2]] | kQuad[3][p[3]];
                if (v & kNotAlphabet) break;
                o[0] = std::uint8_t(v >> 16), o[1] = std::uint8_t(v >> 8), o[2] = std::uint8_t(v);
                o += 3, p += 4;
            }
        }
        if (p == end) break;
        std::uint8_t value = kSextet[*p++];
        if (value == kSkip) continue;
        if (value == kEnd) break;
        if (value == kBad) return fw::fail("bad base64");
        bits = (bits << 6) | value;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            *o++ = std::uint8_t(bits >> pending);
            bits &= (1u << pending) - 1;
        }
    }
    out.resize(std::size_t(o - out.data()));
    return out;
}

}  // namespace kolva
