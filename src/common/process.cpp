#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"

extern char** environ;

namespace kolva {
namespace {

using Clock = std::chrono::steady_clock;

struct SpawnFiles {
    posix_spawn_file_actions_t actions;
    SpawnFiles() { posix_spawn_file_actions_init(&actions); }
    ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions); }
    void null(int fd, int flags) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    explicit SpawnAttributes(bool own_session) {
        posix_spawnattr_init(&attr);
        // The shell ignores SIGPIPE and GLib may block signals in its threads:
        // children get every signal back at its default, none blocked.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                            (own_session ? POSIX_SPAWN_SETSID : 0));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// The environment with the spawn's entries set on top.
std::vector<std::string> environment(const Spawn& spawn) {
    std::vector<std::string> out;
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& set : spawn.env) replaced = replaced || name_of(set) == name_of(entry);
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), spawn.env.begin(), spawn.env.end());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

fw::Result<Child> start(const Spawn& spawn, SpawnFiles& files) {
    FW_CHECK(no_nul(spawn.program));
    std::vector<std::string> argv{spawn.program};
    for (const auto& a : spawn.args) {
        FW_CHECK(no_nul(a));
        argv.push_back(a);
    }
    for (const auto& e : spawn.env) FW_CHECK(no_nul(e));
    if (spawn.terminal) {
        // Opened after the new session began, the terminal becomes the
        // session's controlling terminal.
        FW_CHECK(no_nul(*spawn.terminal));
        posix_spawn_file_actions_addopen(&files.actions, 0, spawn.terminal->c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&files.actions, 0, 1);
        posix_spawn_file_actions_adddup2(&files.actions, 0, 2);
    } else {
        files.null(0, O_RDONLY);  // standard input from /dev/null
    }
    std::string file = spawn.program;
    if (spawn.in_folder) {
        FW_CHECK(no_nul(spawn.in_folder->name));
        posix_spawn_file_actions_addfchdir_np(&files.actions, spawn.in_folder->folder);
        file = "./" + spawn.in_folder->name;
    } else if (spawn.cwd) {
        FW_CHECK(no_nul(*spawn.cwd));
        // The child looks the program up after it changed folder: a relative
        // path with a folder in it is made to mean what it means here. A bare
        // name is left to the PATH search.
        if (file.contains('/') && !file.starts_with('/')) {
            fw::GFreePtr<> here(getcwd(nullptr, 0));
            if (!here) return fw::fail(fw::os_error(errno));
            file = std::string(here.get()) + "/" + file;
        }
        posix_spawn_file_actions_addchdir_np(&files.actions, spawn.cwd->c_str());
    }
    // Nothing of the shell's above 2.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    auto args = pointers(argv);
    std::vector<std::string> env;
    std::vector<char*> envp;
    if (!spawn.env.empty()) {
        env = environment(spawn);
        envp = pointers(env);
    }
    SpawnAttributes attributes(spawn.terminal.has_value());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, file.c_str(), &files.actions, &attributes.attr, args.data(),
                          envp.empty() ? environ : envp.data());
    if (rc != 0) return fw::fail(fw::os_error(rc));
    return Child{pid, open_pidfd(pid)};
}

std::optional<Clock::time_point> deadline_of(const Spawn& spawn) {
    if (!spawn.timeout) return std::nullopt;
    return Clock::now() + *spawn.timeout;
}

// Waits until the child has ended or `until` has passed (true when it
// ended), reading and dropping meanwhile what `output`, the reading end of
// its standard output or -1, still brings, so that a child that writes
// while it ends never blocks on a full pipe.
bool wait_end(const Child& child, const std::optional<Clock::time_point>& until, int output) {
    pollfd p[2] = {{child.pidfd.get(), POLLIN, 0}, {output, POLLIN, 0}};
    char dropped[4096];
    for (;;) {
        int n = poll(p, 2, poll_timeout(until));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // cannot wait here: the reap waits instead
        if (n == 0) return false;
        if (p[0].revents) return true;
        if (read_once(output, dropped, sizeof dropped) <= 0) p[1].fd = -1;  // poll passes over it
        // A child that never stops writing does not hold the wait open.
        if (until && Clock::now() >= *until) return false;
    }
}

// Waits for the child until the deadline, then ends it as the spawn says;
// reaps it either way.
Exit finish(const Spawn& spawn, Child& child, const std::optional<Clock::time_point>& deadline, int output = -1) {
    Exit exit;
    if (deadline && child.pidfd && !wait_end(child, deadline, output)) {
        exit.timed_out = true;
        const char* program = spawn.program.c_str();
        const auto ms = [](std::chrono::milliseconds d) { return static_cast<long long>(d.count()); };
        if (spawn.grace) {
            std::fprintf(stderr, "process: %s ran past its %lld ms time-out: sent SIGTERM\n", program, ms(*spawn.timeout));
            send_signal(child.pidfd.get(), SIGTERM);
            if (!wait_end(child, Clock::now() + *spawn.grace, output)) {
                std::fprintf(stderr, "process: %s still ran %lld ms after SIGTERM: sent SIGKILL\n", program,
                             ms(*spawn.grace));
                send_signal(child.pidfd.get(), SIGKILL);
            }
        } else {
            std::fprintf(stderr, "process: %s ran past its %lld ms time-out: sent SIGKILL\n", program, ms(*spawn.timeout));
            send_signal(child.pidfd.get(), SIGKILL);
        }
    }
    exit.status = reap_child(child.pid);
    if (exit.timed_out) exit.status = -1;
    return exit;
}

void apply(SpawnFiles& files, const Spawn& spawn) {
    if (spawn.out == Stdio::Null && !spawn.terminal) {
        files.null(1, O_WRONLY);
        files.null(2, O_WRONLY);
    }
}

}  // namespace

fw::Fd open_pidfd(pid_t pid) { return fw::Fd(int(syscall(SYS_pidfd_open, pid, 0))); }

bool send_signal(int pidfd, int signal) { return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

int reap_child(pid_t pid) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reap_in_main_loop(pid_t pid) {
    // GLib watches the child (through a pidfd where the kernel has them) and
    // waits for it once it has ended.
    g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
}

int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? int(std::min<long long>(left, 1 << 30)) : 0;
}

fw::Result<void> no_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fw::fail(fw::os_error(EINVAL));
    return {};
}

fw::Result<void> spawn_detached(const Spawn& spawn) {
    SpawnFiles files;
    apply(files, spawn);
    FW_TRY(child, start(spawn, files));
    reap_in_main_loop(child.pid);
    return {};
}

fw::Result<Child> spawn_child(const Spawn& spawn) {
    SpawnFiles files;
    apply(files, spawn);
    return start(spawn, files);
}

fw::Result<Exit> run_and_wait(const Spawn& spawn) {
    SpawnFiles files;
    apply(files, spawn);
    auto deadline = deadline_of(spawn);
    FW_TRY(child, start(spawn, files));
    return finish(spawn, child, deadline);
}

std::optional<Captured> capture(const Spawn& spawn) {
    auto captured = capture_or_fail(spawn);
    if (!captured) return std::nullopt;
    return std::move(*captured);
}

fw::Result<Captured> capture_or_fail(const Spawn& spawn) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fw::fail(fw::os_error(errno));
    fw::Fd reader(pipe_fds[0]), writer(pipe_fds[1]);
    SpawnFiles files;
    posix_spawn_file_actions_adddup2(&files.actions, writer.get(), 1);
    files.null(2, O_WRONLY);
    auto deadline = deadline_of(spawn);
    auto child = start(spawn, files);
    writer.reset();
    if (!child) return fw::fail(std::move(child).error());

    Captured out;
    char buffer[65536];
    for (;;) {
        pollfd p{reader.get(), POLLIN, 0};
        int n = poll(&p, 1, poll_timeout(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // the time-out: finish() ends it
        ssize_t got = read_once(reader.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        out.out.append(buffer, std::size_t(got));
    }
    // Output can end before the program does (it closed its standard output).
    out.exit = finish(spawn, *child, deadline, reader.get());
    if (out.exit.timed_out) out.out.clear();
    return out;
}

std::string run_and_capture(const std::string& program, const std::vector<std::string>& args) {
    auto captured = capture({program, args, Stdio::Inherit, {}, kCaptureTimeout});
    return captured ? lossy_utf8(captured->out) : std::string();
}

}  // namespace kolva
