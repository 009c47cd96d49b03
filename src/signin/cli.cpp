/*
 * Answers the two sign-in flags from the command line and hands back an exit status, or none when
 * neither is present. The short overload supplies the default context maker; the other calls the
 * maker only after a flag is found. The state query exits with 0 whatever it finds, while a failed
 * sign-out goes to stderr with 2.
 */
#include "signin/cli.hpp"

#include <algorithm>
#include <cstdio>

namespace kolva::signin {
namespace {

void print(std::FILE* to, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

}  // namespace

std::optional<int> signin_cli_mode(const std::vector<std::string>& args) {
    return signin_cli_mode(args, [] { return signin_context(); });
}

std::optional<int> signin_cli_mode(const std::vector<std::string>& args,
                                   const std::function<SigninContext()>& make_context) {
    const bool state = std::ranges::find(args, "--kolva-signin-state") != args.end();
    const bool sign_out = std::ranges::find(args, "--kolva-signout") != args.end();
    if (!state && !sign_out) return std::nullopt;
    SigninContext context = make_context();

    if (state) {
        const auto loaded = vault_load(context.ids);
        // A vault that can't be read is reported as signed out, the same as one without a record.
        const bool signed_in = loaded && loaded->has_value();
        print(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n");
        return 0;
    }
    const auto existed = shared_sign_out(context);
    if (!existed) {
        print(stderr, "shared sign-in: sign-out failed (" + existed.error().word() + ")\n");
        return 2;
    }
    print(stdout, std::string("shared sign-in: signed out (") + (*existed ? "record removed" : "no record") + ")\n");
    return 0;
}

}  // namespace kolva::signin
