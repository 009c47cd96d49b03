#include "script_value.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <iterator>

namespace kolva {
namespace {

// Spacing marks and the one letter-modifier pair that Unicode counts as
// grapheme extenders (Other_Grapheme_Extend); the format characters of that
// list are escaped as format characters anyway.
constexpr gunichar kOtherExtenders[][2] = {
    {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57}, {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7}, {0x0CC2, 0x0CC2}, {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E}, {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF}, {0x1B35, 0x1B35}, {0x302E, 0x302F}, {0xFF9E, 0xFF9F},
    {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD}, {0x115AF, 0x115AF},
    {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172},
};

bool escaped(gunichar c) {
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return true;
    case G_UNICODE_SPACE_SEPARATOR:
        return c != ' ';
    default:
        return std::any_of(std::begin(kOtherExtenders), std::end(kOtherExtenders),
                           [c](const gunichar(&r)[2]) { return c >= r[0] && c <= r[1]; });
    }
}

}  // namespace

std::string quote_script_value(std::string_view value) {
    std::string out = "\"";
    const char* end = value.data() + value.size();
    for (const char* p = value.data(); p < end;) {
        if (*p == 0) {
            // "\0" before a digit would read as an octal escape in a script.
            out += (p + 1 < end && p[1] >= '0' && p[1] <= '9') ? "\\u{0}" : "\\0";
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == gunichar(-1) || c == gunichar(-2)) {
            out += "\uFFFD";
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (escaped(c))
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.append(p, next);
        }
        p = next;
    }
    out += '"';
    return out;
}

}  // namespace kolva
