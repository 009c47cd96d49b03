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
// for; 0 at start. It only ever grows once the process runs.
extern std::atomic<std::int64_t> last_signed_out_at;

// Takes `marker` as the newest sign-out when it is newer than the one known.
// True for exactly one caller per newer marker, however many check at once.
bool take_signout(std::int64_t marker);

// Raises the newest known sign-out to `marker` unless it is newer already.
void note_signout(std::int64_t marker);

// While one lives, this process is signing itself out: its own marker must
// not be taken for a sign-out elsewhere.
class OwnSignout {
public:
    OwnSignout();
    ~OwnSignout();
    OwnSignout(const OwnSignout&) = delete;
    OwnSignout& operator=(const OwnSignout&) = delete;
    static bool running();
};

}  // namespace kolva::signin
