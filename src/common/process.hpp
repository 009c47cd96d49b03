// Starting outside programs with explicit argument vectors (never through a
// shell), found on the PATH of the environment. Every child starts clean:
// standard input from /dev/null (or the terminal it is started on), no
// descriptor of the shell's above 2, every signal at its default and none
// blocked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fw/handles.hpp"
#include "fw/result.hpp"

namespace kolva {

enum class Stdio { Inherit, Null };

struct Spawn {
    std::string program;            // a name looked up on PATH, or a path
    std::vector<std::string> args;  // without the program name
    Stdio out = Stdio::Inherit;     // standard output and standard error
    std::vector<std::string> env;   // "NAME=value" entries on top of the shell's environment
    // How long the waiting runners wait; then the child is ended.
    std::optional<std::chrono::milliseconds> timeout;
    // How a child past its time-out is ended. None: SIGKILL at once, for
    // queries, which change nothing. A program that changes state gets
    // SIGTERM, so that it can finish or undo what it is doing, and SIGKILL
    // only when it still runs this long after. The log says which it got.
    std::optional<std::chrono::milliseconds> grace;
    // The child's working folder; the shell's own when none. A relative
    // program path still means the program of the shell's working folder.
    std::optional<std::string> cwd;
    // The path of a terminal's child side: the child then starts in a session
    // of its own with that terminal as its controlling terminal and as its
    // standard input, output and error (`out` does not apply).
    std::optional<std::string> terminal;
    // A program that is a file in an open folder: the child starts in that
    // folder (in place of `cwd`) and runs "./name" there, so what starts is
    // the folder's own entry wherever a path to it leads by now. `program`
    // is then only the child's argv[0].
    struct InFolder {
        int folder = -1;
        std::string name;
    };
    std::optional<InFolder> in_folder;
};

// A started child that its caller reaps.
struct Child {
    pid_t pid = -1;
    fw::Fd pidfd;  // -1 where the kernel has none
};

// The grace of programs that change state.
inline constexpr std::chrono::seconds kGrace{2};

// How long the shell waits for a program that changes state, and how long
// it gives it after SIGTERM.
struct Patience {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds grace = kGrace;
};

// How a waited-for program ended.
struct Exit {
    int status = -1;         // its exit status; -1 when a signal ended it
    bool timed_out = false;  // ended at the time-out
};

// A descriptor that holds the process `pid`, and never another that takes
// its pid later; -1 with errno set where the kernel gives none.
fw::Fd open_pidfd(pid_t pid);

// Sends `signal` to the process that `pidfd` holds; false with errno set
// when it cannot.
bool send_signal(int pidfd, int signal);

// Waits for the child `pid` to end and reaps it: its exit status, or -1
// when a signal ended it or it could not be waited for.
int reap_child(pid_t pid);

// Leaves the child `pid` to the main loop, which reaps it once it has ended.
void reap_in_main_loop(pid_t pid);

// The time left before `deadline` as poll()'s time-out: whole milliseconds,
// rounded up so that the wait never ends before it; 0 once it has passed,
// -1 (no end) without a deadline.
int poll_timeout(const std::optional<std::chrono::steady_clock::time_point>& deadline);

// "Invalid argument (os error 22)" for a text holding a NUL byte, which no
// path or program argument can carry.
fw::Result<void> no_nul(std::string_view text);

// Starts the program and lets it go; the main loop reaps the child once it
// has ended.
// Fails with the operating system's text when it cannot start.
fw::Result<void> spawn_detached(const Spawn& spawn);

// Starts the program and hands it over: the caller waits for it.
fw::Result<Child> spawn_child(const Spawn& spawn);

// Starts the program and waits for it (up to its time-out).
fw::Result<Exit> run_and_wait(const Spawn& spawn);

// Runs the program with standard output captured (standard error discarded)
// and waits; the raw output, or nothing when it could not start. Output of a
// program killed at its time-out is dropped.
struct Captured {
    std::string out;
    Exit exit;
};
std::optional<Captured> capture(const Spawn& spawn);
// The same, failing with the operating system's text when it cannot start.
fw::Result<Captured> capture_or_fail(const Spawn& spawn);

// The default time-out of run_and_capture.
inline constexpr std::chrono::seconds kCaptureTimeout{10};

// The program's standard output as UTF-8 with invalid sequences replaced,
// or the empty text when it cannot start or runs past kCaptureTimeout.
std::string run_and_capture(const std::string& program, const std::vector<std::string>& args);

}  // namespace kolva
