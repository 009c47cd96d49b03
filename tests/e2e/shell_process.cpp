#include "shell_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fw/text.hpp"

extern char** environ;

namespace e2e {

ShellProcess::ShellProcess(std::string program, std::vector<std::string> args, std::map<std::string, std::string> env)
    : dir_("kolva-e2e"), stderr_path_(dir_.path().string() + "/stderr.log") {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq != std::string_view::npos) vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
    const std::string dir = dir_.path();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
        std::filesystem::create_directory(dir + "/" + sub);
    ::chmod((dir + "/runtime").c_str(), 0700);
    vars["HOME"] = dir + "/home";
    vars["XDG_DATA_HOME"] = dir + "/data";
    vars["XDG_CONFIG_HOME"] = dir + "/config";
    vars["XDG_CACHE_HOME"] = dir + "/cache";
    vars["XDG_RUNTIME_DIR"] = dir + "/runtime";
    for (auto& [name, value] : env) vars[name] = value;

    std::vector<std::string> env_texts;
    for (auto& [name, value] : vars) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its own process group, so that the WebKit helper processes go with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(program + ": " + fw::os_error(rc));
}

// The shell is reaped only here, after its group has been killed: until then
// it stays a zombie once it has exited, which keeps its process id, and so
// its group's, from being given to another process (another test's, say),
// whose whole group the kill would then end.
ShellProcess::~ShellProcess() {
    if (running()) {
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 30 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);  // also the helper processes, whether the shell itself is gone or not
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool ShellProcess::running() {
    if (status_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) return true;
    // The wait status waitpid would give.
    status_ = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                                         : info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
    return false;
}

std::optional<int> ShellProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return status_;
}

std::string ShellProcess::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::vector<std::string>> ShellProcess::wait_for_stderr(const std::regex& pattern,
                                                                      std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string text = stderr_text();
        std::smatch match;
        if (std::regex_search(text, match, pattern)) return std::vector<std::string>(match.begin(), match.end());
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace e2e
