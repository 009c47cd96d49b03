// The start-up hand-off: a shell started while the user is signed in through
// another of the platform's shells opens its panel signed in too.
#pragma once

#include <string>

#include "kolva_signin/signout.hpp"
#include "signin/signin.hpp"

namespace kolva::signin {

// Run once by the setup hook, before any window, when shared sign-in is on.
// Takes the signed-out marker as this process's baseline, then under the
// device lock refreshes the shared record's session, stores the rotated
// refresh token and mints a ticket. Returns the platform's ticket hand-off
// address, or `start_url` itself when any step fails; logs exactly one line.
std::string startup_handoff(const std::string& start_url);

// The same on a given context (directory, store identity, client, lock time-out).
std::string startup_handoff(const std::string& start_url, SigninContext& context);

}  // namespace kolva::signin
