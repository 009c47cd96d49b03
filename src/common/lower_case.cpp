#include "common/lower_case.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

namespace kolva {

std::string lower_case(std::string_view utf8) {
    std::string out(utf8);
    bool ascii = true;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return out;
    out.clear();
    icu::StringByteSink<std::string> sink(&out, int32_t(std::min<std::size_t>(utf8.size(), INT32_MAX)));
    // ICU takes at most 2 GiB at a time: a longer text goes in pieces cut
    // where a character begins.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    while (!utf8.empty()) {
        std::size_t n = std::min(utf8.size(), kPiece);
        while (n < utf8.size() && n > kPiece - 4 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
        UErrorCode status = U_ZERO_ERROR;
        // "" is ICU's root locale, which has no language's rules; a null
        // locale would be the process's.
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), int32_t(n)), sink, nullptr, status);
        utf8.remove_prefix(n);
    }
    return out;
}

}  // namespace kolva
