// The real shell binary as a child process of an end-to-end test: a fresh
// home, data and runtime folder, standard error captured to a file, and the
// whole process group killed when the object goes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "temp_dir.hpp"

namespace e2e {

class ShellProcess {
public:
    // `env` is added to (and overrides) the test's own environment; HOME,
    // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point
    // into a new temporary folder. Throws std::runtime_error when the program
    // cannot be started.
    ShellProcess(std::string program, std::vector<std::string> args, std::map<std::string, std::string> env);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string stderr_text() const;
    // The first match of `pattern` in standard error (the whole match, then
    // its groups), waiting up to `timeout` for it.
    std::optional<std::vector<std::string>> wait_for_stderr(const std::regex& pattern, std::chrono::milliseconds timeout) const;
    // True while the child has not exited.
    bool running();
    // The child's wait status (as waitpid gives it, for WIFEXITED and
    // WEXITSTATUS) once it has exited by itself, waiting up to `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

private:
    kolva::testing::TempDir dir_;
    std::string stderr_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace e2e
