/*
 * Builds the address that opens a web session and recognises Persian locale names. session_url
 * encodes the ticket and the next path, so that an & or = inside them cannot split the query, and
 * joins api_base as given. return_path reduces an address to its path, query and fragment.
 */
#include "kolva_signin/url.hpp"

#include <array>

#include "fw/text.hpp"

namespace kolva::signin {

std::string pct_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            // The high and low half of the byte each pick a digit: a space, 0x20, becomes %20. A
            // signed char could give a negative index here.
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::string return_path(std::string_view address) {
    std::string_view text = fw::trim_space(address);
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    const auto at = text.find_first_of("/?#");
    std::string result;
    if (at == std::string_view::npos)
        result = "/";
    else if (text[at] == '/')
        result = text.substr(at);
    else
        result = "/" + std::string(text.substr(at));
    while (result.size() > 1 && result.starts_with("//")) result.erase(0, 1);
    return result;
}

std::string session_url(std::string_view ticket, std::string_view next, std::string_view api_base) {
    return std::string(api_base) + "/api/sso/session?ticket=" + pct_encode(ticket) + "&next=" + pct_encode(next);
}

bool is_persian_locale(std::string_view value) {
    std::string_view text = fw::trim_space(value);
    // "fa_IR.UTF-8" is cut to "fa"; text without a separator stays whole.
    text = text.substr(0, text.find_first_of("-.@_"));
    std::string lang(text);
    for (char& ch : lang)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    static constexpr std::array<std::string_view, 5> kPersian = {"fa", "fas", "per", "pes", "prs"};
    for (const auto name : kPersian)
        if (lang == name) return true;
    return false;
}

}  // namespace kolva::signin
