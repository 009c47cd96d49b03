/*
 * Holds the process-wide sign-out state, an atomic marker and a count of own sign-outs, beside the
 * switch and the log line.
 */
#include "signin/signin.hpp"

#include <cstdio>
#include <string>

#include "fw/text.hpp"

namespace kolva::signin {

std::atomic<std::int64_t> last_signed_out_at{0};

namespace {
std::atomic<int> own_signouts{0};
}

bool take_signout(std::int64_t marker) {
    std::int64_t known = last_signed_out_at.load();
    // A failed exchange reloads `known`: of two callers bringing 42 over 0, one stores it, and the
    // other then finds 42 > 42 false and returns false.
    while (marker > known)
        if (last_signed_out_at.compare_exchange_weak(known, marker)) return true;
    return false;
}

void note_signout(std::int64_t marker) { (void)take_signout(marker); }

OwnSignout::OwnSignout() { ++own_signouts; }
OwnSignout::~OwnSignout() { --own_signouts; }
bool OwnSignout::running() { return own_signouts.load() > 0; }

bool shared_signin_enabled(const Env& env) {
    const auto value = env.get("KOLVA_SHARED_SIGNIN");
    return !value || fw::trim_space(*value) != "0";
}

void signin_log(std::string_view message) {
    const std::string line = "[kolva-signin] " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kolva::signin
