#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <glib.h>

extern char** environ;

namespace kolva {
namespace {

struct SpawnFiles {
    posix_spawn_file_actions_t actions;
    SpawnFiles() { posix_spawn_file_actions_init(&actions); }
    ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions); }
    void null(int fd, int flags) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0); }
};

fw::Result<pid_t> start(const std::string& program, const std::vector<std::string>& args, SpawnFiles& files) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The shell ignores SIGPIPE; its children get the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &files.actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fw::fail(fw::os_error(rc));
    return pid;
}

// The exit status, or -1 when a signal ended the child or it could not be waited for.
int wait_status(pid_t pid) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void apply(SpawnFiles& files, const Spawn& spawn) {
    if (spawn.in == Stdio::Null) files.null(0, O_RDONLY);
    if (spawn.out == Stdio::Null) {
        files.null(1, O_WRONLY);
        files.null(2, O_WRONLY);
    }
}

}  // namespace

fw::Result<void> spawn_detached(const Spawn& spawn) {
    SpawnFiles files;
    apply(files, spawn);
    auto pid = start(spawn.program, spawn.args, files);
    if (!pid) return fw::fail(pid.error());
    std::thread([p = *pid] { wait_status(p); }).detach();
    return {};
}

fw::Result<int> run_and_wait(const Spawn& spawn) {
    SpawnFiles files;
    apply(files, spawn);
    auto pid = start(spawn.program, spawn.args, files);
    if (!pid) return fw::fail(pid.error());
    return wait_status(*pid);
}

std::string run_and_capture(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    SpawnFiles files;
    files.null(0, O_RDONLY);
    posix_spawn_file_actions_adddup2(&files.actions, pipe_fds[1], 1);
    files.null(2, O_WRONLY);
    auto pid = start(program, args, files);
    close(pipe_fds[1]);
    std::string out;
    if (pid) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buffer, std::size_t(n));
        }
        wait_status(*pid);
    }
    close(pipe_fds[0]);
    return lossy_utf8(out);
}

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
}

}  // namespace kolva
