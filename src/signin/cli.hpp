// The sign-in command-line modes, answered before any window exists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kolva_signin/signout.hpp"

namespace kolva::signin {

// `args` is the whole argument list, program name included. With an argument
// exactly "--kolva-signin-state" (it wins) or "--kolva-signout", runs that
// mode, prints its one line and returns the exit status for the process;
// otherwise returns none and touches nothing.
std::optional<int> signin_cli_mode(const std::vector<std::string>& args);

// The same, with the context made by `make_context` once a mode is found.
std::optional<int> signin_cli_mode(const std::vector<std::string>& args,
                                   const std::function<SigninContext()>& make_context);

}  // namespace kolva::signin
