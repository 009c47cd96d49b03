// Writing a text into an injected page script as a string literal.
#pragma once

#include <string>
#include <string_view>

namespace kolva {

// A double-quoted script literal: '"' and '\' take a backslash; tab, line
// feed, carriage return and NUL are \t, \n, \r, \0; other non-printable
// characters (controls, format characters, separators but the plain space,
// private-use and unassigned code points) and grapheme-extending characters
// are \u{hex}; everything else, non-ASCII letters included, is kept as UTF-8.
// Invalid UTF-8 is read as U+FFFD.
std::string quote_script_value(std::string_view value);

}  // namespace kolva
