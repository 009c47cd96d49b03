// Address helpers of the sign-in hand-off, and the Persian locale test.
#pragma once

#include <string>
#include <string_view>

#include "kolva_signin/platform.hpp"

namespace kolva::signin {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX"
// (upper-case hex).
std::string pct_encode(std::string_view text);

// The same-origin path and query (and fragment) of an address: "/" when it
// has none, never beginning with "//".
std::string return_path(std::string_view address);

// The platform's ticket hand-off address:
// {api_base}/api/sso/session?ticket={pct ticket}&next={pct next}
std::string session_url(std::string_view ticket, std::string_view next, std::string_view api_base = kApiBase);

// True when the locale value (e.g. "fa_IR.UTF-8") names Persian: the part
// before the first "-", ".", "@" or "_", ASCII lower-cased, is one of
// "fa", "fas", "per", "pes", "prs".
bool is_persian_locale(std::string_view value);

}  // namespace kolva::signin
