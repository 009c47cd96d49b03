#include "utf8.hpp"

namespace kolva {

std::string lossy_utf8(std::string_view bytes) {
    // Each maximal ill-formed part becomes one U+FFFD (the rule of the
    // Unicode standard that browsers and most decoders follow).
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0, good = 0;  // bytes [good, i) are valid and not yet copied
    while (i < n) {
        const Utf8Lead lead = utf8_lead(p[i]);
        if (lead.length == 1) {
            ++i;
            continue;
        }
        // The bytes of the sequence that are there and in range: the whole
        // character, or the part that one U+FFFD replaces.
        std::size_t k = 1;
        if (lead.length && i + 1 < n && lead.takes_second(p[i + 1])) {
            k = 2;
            while (k < lead.length && i + k < n && utf8_continuation(p[i + k])) ++k;
        }
        if (lead.length && k == lead.length) {
            i += k;
            continue;
        }
        out.append(bytes.data() + good, i - good);
        out += "\xEF\xBF\xBD";
        i += k;
        good = i;
    }
    out.append(bytes.data() + good, n - good);
    return out;
}

}  // namespace kolva
