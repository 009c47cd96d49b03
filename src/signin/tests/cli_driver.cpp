// Runs the sign-in command-line modes against a given API base, for the
// keyring tests: cli_driver BASE [ARGS...]. Without a mode it exits with 99.
#include <string>
#include <vector>

#include "signin/cli.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string base = argv[1];
    std::vector<std::string> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    using namespace kolva::signin;
    return signin_cli_mode(args, [&] { return signin_context(system_env(), base); }).value_or(99);
}
