#include "fw/text.hpp"

#include <cstring>

namespace fw {
namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool valid_utf8(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_space_start(std::string_view text) {
    char32_t cp;
    std::size_t len;
    while (!text.empty() && (len = decode_utf8(text, 0, cp)) != 0 && is_space(cp)) text.remove_prefix(len);
    return text;
}

std::string_view trim_space(std::string_view text) {
    char32_t cp;
    std::size_t len;
    text = trim_space_start(text);
    while (!text.empty()) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        len = decode_utf8(text, start, cp);
        if (len == 0 || start + len != text.size() || !is_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, at = 0;
    char32_t cp;
    while (at < text.size()) {
        const std::size_t len = decode_utf8(text, at, cp);
        if (len == 0 || !is_space(cp)) {
            at += len ? len : 1;
            continue;
        }
        if (at > start) out.push_back(text.substr(start, at - start));
        at += len;
        start = at;
    }
    if (at > start) out.push_back(text.substr(start, at - start));
    return out;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::string os_error(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace fw
