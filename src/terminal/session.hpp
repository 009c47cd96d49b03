// One terminal session: a pseudo-terminal with a program on its child side,
// and the session's reader thread, which streams the terminal's output as
// text, writes the input that the terminal could not take at once, ends the
// program when asked and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/handles.hpp"
#include "fw/result.hpp"

namespace kolva::terminal {

struct Size {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
};

// Where a session's reader sends the terminal's output.
struct Output {
    // A piece of output, whole characters only. `taken` must be called once,
    // from any thread, when the receiver is done with the piece: a session
    // keeps at most kUntakenPieces of them outstanding, and reads no further
    // output until one is taken, so that a slow receiver makes the program
    // wait instead of memory grow.
    std::function<void(std::string text, std::function<void()> taken)> data;
    // The end of the output: called once, after the last piece.
    std::function<void()> exit;
};

// How a session starts.
struct Launch {
    std::string program;            // a path, or a name looked up on PATH
    std::vector<std::string> args;  // without the program name
    std::vector<std::string> env;   // "NAME=value" on top of the shell's own environment
    std::optional<std::string> cwd; // the shell's own working folder when none
    Size size;
};

inline constexpr std::size_t kReadSize = 16384;          // bytes per read of the output
inline constexpr std::size_t kUntakenPieces = 32;        // pieces of output not yet taken
inline constexpr std::size_t kPendingInput = 1 << 20;    // input bytes waiting for the terminal
inline constexpr std::chrono::milliseconds kHangupGrace{1000};  // from hang-up to forced kill

// How many leading bytes of `bytes` can be sent as text now: all of them but
// an incomplete character at the very end, which more bytes could still
// complete.
std::size_t sendable_length(std::string_view bytes);

struct Link;

// A live terminal. Releasing it releases its handles of the terminal; the
// program goes on, and the reader keeps the terminal open until the output
// ends. A session whose reader never ran ends its program when released.
class TerminalSession {
public:
    // Opens the terminal at `launch.size` and starts the program on it, in a
    // session of its own with the terminal as its controlling terminal.
    static fw::Result<TerminalSession> start(const Launch& launch);

    TerminalSession(TerminalSession&&) noexcept;
    TerminalSession& operator=(TerminalSession&&) noexcept;
    ~TerminalSession();

    // Starts the session's reader thread (once).
    fw::Result<void> run_reader(Output output);

    // Hands the bytes to the terminal without waiting: what the terminal
    // cannot take at once waits, in order, for the reader to write it, up to
    // kPendingInput bytes. Fails with the system's text, also for a write of
    // waiting input that failed since the last call.
    fw::Result<void> write(std::string_view data);
    fw::Result<void> resize(Size size);
    // Hangs the program up now and kills it after kHangupGrace if it is still
    // there; the reader then reaps it, sends what the terminal still holds
    // and ends the output.
    void kill();

    pid_t pid() const;

private:
    TerminalSession(fw::Fd master, std::shared_ptr<Link> link);
    fw::Fd master_;
    std::shared_ptr<Link> link_;
};

}  // namespace kolva::terminal
