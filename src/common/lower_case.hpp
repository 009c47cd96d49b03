// Lower case by the Unicode standard's own rules, the same in every locale.
#pragma once

#include <string>
#include <string_view>

namespace kolva {

// The full lower-case mapping of the Unicode standard, with no language's
// rules: "I" is "i" and "\u0130" is "i\u0307" even under a Turkish, Azeri or
// Lithuanian locale (GTK sets the process's locale from the user's, and
// GLib's lower-casing follows it), and a capital sigma at the end of a word is
// the final sigma. The text must be UTF-8.
std::string lower_case(std::string_view utf8);

}  // namespace kolva
