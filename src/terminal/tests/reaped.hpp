// Whether a terminal's program has been reaped, for the terminal's tests.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kolva::terminal_tests {

// Waits (up to ten seconds) until the process is gone and reaped: no longer
// a child of ours, not even a zombie. Looking does not reap it.
inline bool reaped(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace kolva::terminal_tests
