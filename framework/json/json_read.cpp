#include "fw/json_read.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace fw {
namespace {

// Past the string that starts with the quote at `at` (not validated), or nothing when it is not closed.
std::optional<std::size_t> string_end(std::string_view s, std::size_t at) {
    for (std::size_t i = at + 1;;) {
        i = json_plain_end(s, i);
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '"') return i + 1;
        i += s[i] == '\\' ? 2 : 1;
    }
}

}  // namespace

// Eight bytes a time: long texts (base64 above all) are most of a request.
std::size_t json_plain_end(std::string_view s, std::size_t at) {
    constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
    auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & high; };
    const char* data = s.data();
    for (; std::endian::native == std::endian::little && at + 8 <= s.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + at, 8);
        // Each term flags its lowest matching byte truly (false flags only
        // sit above a true one), so the lowest flag is the first match.
        std::uint64_t hit = (w & high) | ((w - ones * 0x20) & ~w & high) | zero_byte(w ^ (ones * '"')) |
                            zero_byte(w ^ (ones * '\\'));
        if (hit) return at + std::size_t(std::countr_zero(hit)) / 8;
    }
    for (; at < s.size(); ++at) {
        auto c = static_cast<unsigned char>(data[at]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return at;
    }
    return s.size();
}

std::optional<std::size_t> json_value_end(std::string_view s, std::size_t at, std::size_t depth) {
    std::size_t level = 0;
    for (std::size_t i = at; i < s.size();) {
        char c = s[i];
        if (c == '"') {
            auto end = string_end(s, i);
            if (!end || level == 0) return end;
            i = *end;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++level > depth) return std::nullopt;
        } else if (c == ']' || c == '}' || c == ',') {
            if (level == 0) return i;
            if (c != ',' && --level == 0) return i + 1;
        }
        ++i;
    }
    return level == 0 ? std::optional(s.size()) : std::nullopt;
}

// The nesting is measured on the text first: the parser itself would build
// any depth. Whatever follows the first value is the parser's to refuse.
nlohmann::json read_json(std::string_view text, const nlohmann::json::parser_callback_t& callback) {
    std::size_t start = std::min(text.find_first_not_of(" \t\n\r"), text.size());
    if (!json_value_end(text, start, kMaxNesting)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, callback, /*allow_exceptions=*/false);
}

}  // namespace fw
