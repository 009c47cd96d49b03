#include "base64.hpp"

namespace kolva {
namespace {

int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

fw::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') break;
        int value = sextet(c);
        if (value < 0) return fw::fail("bad base64");
        bits = (bits << 6) | std::uint32_t(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(std::uint8_t(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

}  // namespace kolva
