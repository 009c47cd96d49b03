// Helpers of the keyring tests: running programs (secret-tool, the shell's
// command line) as independent clients, and a fixture that only runs inside
// with-keyring.sh so that a real desktop keyring is never changed.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kolva_signin/vault.hpp"

extern char** environ;

namespace kolva::signin::testing_support {

struct Ran {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] from PATH with `input` on its standard input and the process's
// environment changed by `env` (a value of none removes the variable).
inline Ran run(const std::vector<std::string>& argv, const std::string& input = {},
               const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {in[0], out[1], err[1]}) ::close(fd);
    Ran ran;
    if (spawned == 0) {
        [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&ran.out, &ran.err};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (spawned != 0) return ran;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The shared record's secret as another Secret Service client sees it.
inline std::optional<std::string> secret_tool_lookup() {
    const auto ran = run({"secret-tool", "lookup", "service", "io.kolva.desktop.signin", "account", "shared"});
    if (ran.status != 0) return std::nullopt;
    return ran.out;
}

// Stores `secret` as the shared record through another client.
inline void secret_tool_store(const std::string& secret) {
    const auto ran = run({"secret-tool", "store", "--label=planted by a test", "service", "io.kolva.desktop.signin",
                          "account", "shared"},
                         secret);
    ASSERT_EQ(ran.status, 0) << ran.err;
}

// Runs only inside with-keyring.sh, and starts with no shared record.
class KeyringTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KOLVA_TEST_KEYRING")) GTEST_SKIP() << "run through with-keyring.sh";
        ASSERT_TRUE(vault_delete(vault_ids()));
    }
};

}  // namespace kolva::signin::testing_support
