// What the shell's sign-in parts share: the switch, the log line and the
// last sign-out this process has taken notice of.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "kolva_signin/env.hpp"

namespace kolva::signin {

// False only when KOLVA_SHARED_SIGNIN, trimmed of white space, is exactly "0".
// Read anew at every call.
bool shared_signin_enabled(const Env& env = system_env());

// Writes "[kolva-signin] {message}\n" to standard error. Never give it a
// token, a ticket or a record.
void signin_log(std::string_view message);

// Unix ms time of the newest sign-out this process has acted on or accounted
// for; 0 at start. Written by exchange, read by load.
extern std::atomic<std::int64_t> last_signed_out_at;

}  // namespace kolva::signin
