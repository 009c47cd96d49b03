#include "session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/file_io.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace kolva::terminal {

using Clock = std::chrono::steady_clock;

// What a session shares with its reader thread.
struct Link {
    pid_t pid = -1;
    fw::Fd pidfd;  // the program, signalled only through this: a reused pid is never hit
    fw::Fd wake;   // an eventfd: a write wakes the reader

    std::mutex mutex;  // over everything below
    fw::Fd reader;     // the reader's clone of the master, until its thread takes it
    bool started = false, ended = false;  // of the reader thread
    std::string input;                    // what the terminal has not taken yet
    std::optional<std::string> write_error;  // of writing `input`, for the next write
    std::size_t untaken = 0;                 // pieces of output sent and not yet taken
    bool killed = false;
    std::optional<Clock::time_point> force_kill_at;

    void notify() const {
        std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
    void signal(int number) const { send_signal(pidfd.get(), number); }
};

namespace {

// Kills a program that never got a reader and reaps it, waiting a bounded
// time; one that is still there by then is left to the main loop to reap.
void end_program(Link& link) {
    link.signal(SIGKILL);
    pollfd p{link.pidfd.get(), POLLIN, 0};
    while (poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
    if (waitpid(link.pid, nullptr, WNOHANG) == link.pid) return;
    reap_in_main_loop(link.pid);
}

// The reader thread's side of a session.
class Reader {
public:
    Reader(std::shared_ptr<Link> link, fw::Fd master, Output output)
        : link_(std::move(link)), master_(std::move(master)), output_(std::move(output)), buffer_(kReadSize) {}

    void run() {
        Round round;
        while ((round = step()) == Round::Again) {
        }
        if (round == Round::Killed) drain();
        output_.exit();
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            link_->ended = true;
            link_->input.clear();
        }
        // Closing the last handle of the master hangs up whatever still has
        // the child side open.
        master_.reset();
        while (!reaped_) wait_for_program();
    }

private:
    enum class Read { Some, Again, End };
    enum class Round { Again, Ended, Killed };

    // One round of waiting and work, until the output has ended or a killed
    // program is gone.
    Round step() {
        bool want_read, want_write, killed;
        std::optional<Clock::time_point> force_kill_at;
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            want_read = link_->untaken < kUntakenPieces;
            want_write = !link_->input.empty();
            killed = link_->killed;
            force_kill_at = link_->force_kill_at;
        }
        if (killed && reaped_) return Round::Killed;
        // A hung-up master reports so on every poll: watch it only to read.
        bool watch_master = want_read || (want_write && !hung_up_);
        short events = short((want_read ? POLLIN : 0) | (want_write && !hung_up_ ? POLLOUT : 0));
        pollfd fds[3] = {{link_->wake.get(), POLLIN, 0},
                         {watch_master ? master_.get() : -1, events, 0},
                         {reaped_ ? -1 : link_->pidfd.get(), POLLIN, 0}};
        if (poll(fds, 3, poll_timeout(force_kill_at)) < 0) return Round::Again;  // EINTR

        after_wait(fds[0], fds[2], force_kill_at);
        short ready = fds[1].revents;
        if (want_write && (ready & POLLOUT)) write_input();
        if (want_read && (ready & (POLLIN | POLLHUP | POLLERR)))
            return read_some() == Read::End ? Round::Ended : Round::Again;
        if (ready & POLLHUP) hung_up_ = true;
        return Round::Again;
    }

    // One read of up to kReadSize bytes: the terminal hands out at most a
    // few KiB a call, so the read takes what is waiting until the buffer is
    // full, without waiting for more.
    // The bytes read, or Again or End when there were none.
    std::pair<std::size_t, Read> fill() {
        std::size_t got = 0;
        while (got < buffer_.size()) {
            ssize_t n = read_once(master_.get(), buffer_.data() + got, buffer_.size() - got);
            if (n < 0 && errno == EAGAIN) return {got, Read::Again};
            // EIO: every holder of the child side is gone (the next read sees it again)
            if (n <= 0) return {got, Read::End};
            got += std::size_t(n);
        }
        return {got, Read::Some};
    }

    Read read_some() {
        auto [n, why] = fill();
        if (n == 0) return why;
        pending_.append(buffer_.data(), n);
        std::size_t cut = sendable_length(pending_);
        std::string text = lossy_utf8(std::string_view(pending_).substr(0, cut));
        pending_.erase(0, cut);
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            ++link_->untaken;
        }
        output_.data(std::move(text), [link = link_] {
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->untaken;
            link->notify();
        });
        return Read::Some;
    }

    // What the terminal of a killed program still holds, bounded: the output
    // of a program that the page ended matters only so far.
    void drain() {
        for (int i = 0; i < 4 && read_some() == Read::Some; ++i) {
        }
    }

    void write_input() {
        std::lock_guard<std::mutex> lock(link_->mutex);
        std::string& input = link_->input;
        while (!input.empty()) {
            ssize_t n = ::write(master_.get(), input.data(), input.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0) {
                link_->write_error = fw::os_error(errno);
                input.clear();
                return;
            }
            input.erase(0, std::size_t(n));
        }
    }

    // After a wait on the wake descriptor (`wake`) and the program's
    // (`program`): takes the wake-ups, kills the program once its grace is
    // over, and reaps it once it has ended.
    void after_wait(const pollfd& wake, const pollfd& program, const std::optional<Clock::time_point>& force_kill_at) {
        if (wake.revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(link_->wake.get(), &count, sizeof count);
        }
        if (force_kill_at && Clock::now() >= *force_kill_at) force_kill();
        if (program.revents & POLLIN) reap();
    }

    void force_kill() {
        std::lock_guard<std::mutex> lock(link_->mutex);
        if (!reaped_) link_->signal(SIGKILL);
        link_->force_kill_at.reset();
    }

    void reap() {
        siginfo_t info{};
        if (waitid(P_PID, id_t(link_->pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == link_->pid) reaped_ = true;
    }

    // After the output: waits until the program ends, still killing it on time.
    void wait_for_program() {
        std::optional<Clock::time_point> force_kill_at;
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            force_kill_at = link_->force_kill_at;
        }
        pollfd fds[2] = {{link_->wake.get(), POLLIN, 0}, {link_->pidfd.get(), POLLIN, 0}};
        if (poll(fds, 2, poll_timeout(force_kill_at)) < 0) return;
        after_wait(fds[0], fds[1], force_kill_at);
    }

    std::shared_ptr<Link> link_;
    fw::Fd master_;
    Output output_;
    std::vector<char> buffer_;
    std::string pending_;  // bytes of an incomplete character, for the next read
    bool reaped_ = false, hung_up_ = false;
};

struct Pair {
    fw::Fd master, child;
    std::string child_path;
};

fw::Result<Pair> open_pair(Size size) {
    Pair pair;
    pair.master = fw::Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.master) return fw::fail(fw::os_error(errno));
    char path[128];
    if (grantpt(pair.master.get()) != 0 || unlockpt(pair.master.get()) != 0 ||
        ptsname_r(pair.master.get(), path, sizeof path) != 0)
        return fw::fail(fw::os_error(errno));
    pair.child_path = path;
    // Held until the program has it open, so that the terminal never looks hung up.
    pair.child = fw::Fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.child) return fw::fail(fw::os_error(errno));
    winsize ws{size.rows, size.cols, 0, 0};
    if (ioctl(pair.master.get(), TIOCSWINSZ, &ws) != 0) return fw::fail(fw::os_error(errno));
    int flags = fcntl(pair.master.get(), F_GETFL);
    if (flags < 0 || fcntl(pair.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fw::fail(fw::os_error(errno));
    return pair;
}

}  // namespace

std::size_t sendable_length(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // The last character's first byte: at most three continuation bytes back.
    std::size_t start = n;
    while (start > 0 && n - start < 3 && utf8_continuation(p[start - 1])) --start;
    if (start == 0) return n;
    --start;
    const Utf8Lead lead = utf8_lead(p[start]);
    const std::size_t have = n - start;
    if (lead.length == 0 || have >= lead.length) return n;  // not a lead byte, or a whole character
    if (have >= 2 && !lead.takes_second(p[start + 1])) return n;  // can never become a character
    return start;
}

TerminalSession::TerminalSession(fw::Fd master, std::shared_ptr<Link> link)
    : master_(std::move(master)), link_(std::move(link)) {}
TerminalSession::TerminalSession(TerminalSession&&) noexcept = default;
TerminalSession& TerminalSession::operator=(TerminalSession&&) noexcept = default;

TerminalSession::~TerminalSession() {
    if (!link_) return;
    std::unique_lock<std::mutex> lock(link_->mutex);
    bool started = link_->started;
    lock.unlock();
    if (!started) end_program(*link_);
}

fw::Result<TerminalSession> TerminalSession::start(const Launch& launch) {
    FW_TRY(pair, open_pair(launch.size));
    Spawn spawn{.program = launch.program, .args = launch.args, .env = launch.env, .cwd = launch.cwd,
                .terminal = pair.child_path};
    FW_TRY(child, spawn_child(spawn));
    pair.child.reset();  // the program has its own now

    auto link = std::make_shared<Link>();
    link->pid = child.pid;
    if (!child.pidfd) {
        int error = errno;
        ::kill(child.pid, SIGKILL);  // not reaped yet, so the pid is still the program's
        reap_child(child.pid);
        return fw::fail(fw::os_error(error));
    }
    link->pidfd = std::move(child.pidfd);
    // From here on a failure releases the session, which ends the program.
    TerminalSession session(std::move(pair.master), link);
    link->wake = fw::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!link->wake) return fw::fail(fw::os_error(errno));
    link->reader = fw::Fd(fcntl(session.master_.get(), F_DUPFD_CLOEXEC, 3));
    if (!link->reader) return fw::fail(fw::os_error(errno));
    return session;
}

fw::Result<void> TerminalSession::run_reader(Output output) {
    fw::Fd master;
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        if (link_->started) return fw::fail(fw::os_error(EBUSY));
        master = std::move(link_->reader);
        link_->started = true;
    }
    try {
        std::thread([reader = std::make_shared<Reader>(link_, std::move(master), std::move(output))] {
            reader->run();
        }).detach();
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->started = false;
        return fw::fail(fw::os_error(e.code().value()));
    }
    return {};
}

fw::Result<void> TerminalSession::write(std::string_view data) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    if (auto error = std::exchange(link_->write_error, std::nullopt)) return fw::fail(std::move(*error));
    if (link_->input.size() + data.size() > kPendingInput) return fw::fail(fw::os_error(EAGAIN));
    std::size_t done = 0;
    while (link_->input.empty() && done < data.size()) {
        ssize_t n = ::write(master_.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) return fw::fail(fw::os_error(errno));
        done += std::size_t(n);
    }
    if (done == data.size()) return {};
    // Nobody takes waiting input to the terminal once the reader has ended.
    if (!link_->started || link_->ended) return fw::fail(fw::os_error(EAGAIN));
    link_->input.append(data.substr(done));
    link_->notify();
    return {};
}

fw::Result<void> TerminalSession::resize(Size size) {
    winsize ws{size.rows, size.cols, 0, 0};
    if (ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return fw::fail(fw::os_error(errno));
    return {};
}

void TerminalSession::kill() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    if (link_->killed) return;
    link_->killed = true;
    link_->force_kill_at = Clock::now() + kHangupGrace;
    link_->signal(SIGHUP);
    link_->notify();
}

pid_t TerminalSession::pid() const { return link_->pid; }

}  // namespace kolva::terminal
