/*
 * Keeps two files in the user's sign-in directory: a lock file whose mere existence is the lock,
 * and a marker with the time of the last sign-out. Taking the lock and reading or writing the
 * marker go through open_signin_dir, then name the files relative to the descriptor it checked;
 * releasing removes the lock by its stored path. The marker functions do not take the lock
 * themselves, so a caller that needs the marker's read and rewrite to be one step must hold it.
 */
#include "kolva_signin/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "fw/handles.hpp"
#include "fw/text.hpp"

namespace kolva::signin {
namespace {

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";
constexpr std::int64_t kStaleAfterNs = 20'000'000'000;
constexpr std::chrono::milliseconds kPollPause{40};

using fw::Fd;

// Opens the sign-in directory itself, refusing a symbolic link and a
// directory of another user: in a shared temporary folder anyone may have
// made it first.
std::expected<Fd, std::string> open_signin_dir(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(fw::os_error(errno));
    struct stat st{};
    // Checks the opened directory, not the path, so the owner tested is that of the directory used
    // afterwards.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fw::os_error(errno));
    if (st.st_uid != ::geteuid()) return std::unexpected(dir + " belongs to another user");
    return fd;
}

std::expected<Fd, std::string> make_signin_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(fw::os_error(ec.value()));
    return open_signin_dir(dir);
}

// More than 20 s old by its modification time; a time in the future is never stale.
bool lock_is_stale(int dir_fd) {
    struct stat st{};
    // The lock may vanish between the failed create and this call; that counts as not stale, and
    // the caller tries again.
    if (::fstatat(dir_fd, kLockName, &st, 0) != 0) return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds first, so that a far-off time cannot overflow.
    const std::int64_t age_s = static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec;
    if (age_s < 0) return false;
    // From 22 s on the answer is clear without nanoseconds. At 21 s or less the product below
    // stays small, and the fraction decides: exactly 20 s is still live, 20 s and 1 ns is stale.
    if (age_s > kStaleAfterNs / 1'000'000'000 + 1) return true;
    return age_s * 1'000'000'000 + (now.tv_nsec - st.st_mtim.tv_nsec) > kStaleAfterNs;
}

std::int64_t parse_marker(std::string_view text) {
    text = fw::trim_space(text);
    // std::from_chars takes "-" but no "+", so one plus is removed by hand: "+5" gives 5. Without
    // the second test "+-5" would pass as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters and values beyond 64 bits all give 0, the same as no marker.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::int64_t read_marker(int dir_fd) {
    Fd fd(::openat(dir_fd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal may interrupt the read; only other errors give up.
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!fw::valid_utf8(text)) return 0;
    return parse_marker(text);
}

}  // namespace

std::int64_t now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::string signin_dir(const Env& env) {
    if (auto dir = env.get("KOLVA_SIGNIN_DIR"); dir && !dir->empty()) return *dir;
    std::string base;
    if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        base = *runtime;
    else
        base = env.get("TMPDIR").value_or("/tmp");

    // The low 32 bits of 64-bit FNV-1a over HOME.
    std::uint32_t h = 0x84222325;
    const std::string home = env.get("HOME").value_or("");
    // A HOME that is unset, empty or not UTF-8 leaves the start value, giving
    // "kolva-signin-84222325". The unsigned cast keeps bytes above 0x7F from being sign-extended
    // into the hash.
    if (fw::valid_utf8(home))
        for (const char ch : home) h = (h ^ static_cast<unsigned char>(ch)) * 0x1b3u;
    // The name takes 13 + 8 characters and the terminator, 22 bytes in all.
    char name[24];
    std::snprintf(name, sizeof name, "kolva-signin-%08x", h);
    return (std::filesystem::path(base) / name).string();
}

// The source gives up its claim, so its destructor does not remove the lock file the new object
// now stands for.
DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

std::expected<DeviceLock, DeviceLockError> acquire_device_lock(const std::string& dir,
                                                               std::chrono::milliseconds timeout) {
    // The mode is set to 0700 after opening, so the umask has no say and a directory that already
    // existed is tightened too.
    auto dir_fd = make_signin_dir(dir);
    if (!dir_fd) return std::unexpected(DeviceLockError{DeviceLockError::Kind::Failed, dir_fd.error()});
    ::fchmod(dir_fd->get(), 0700);

    // The wait uses the steady clock, so setting the system time does not stretch or cut it.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // O_EXCL makes test and creation one step: of several processes trying at once, one
        // succeeds and the others get EEXIST.
        Fd fd(::openat(dir_fd->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() >= 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // A failed write does not matter, as the file's existence holds the lock, not its
            // content.
            [[maybe_unused]] const auto written = ::write(fd.get(), pid.data(), pid.size());
            return DeviceLock((std::filesystem::path(dir) / kLockName).string());
        }
        if (errno != EEXIST) return std::unexpected(DeviceLockError{DeviceLockError::Kind::Failed, fw::os_error(errno)});
        // A stale lock is broken and the lock retried at once. When it cannot
        // be removed (say, a folder of that name), it is waited on like a
        // live one instead of being retried without end.
        if (lock_is_stale(dir_fd->get()) && (::unlinkat(dir_fd->get(), kLockName, 0) == 0 || errno == ENOENT))
            continue;
        // Checked after an attempt, so a zero timeout still tries once. The last pause can carry
        // the wait slightly past `timeout`.
        if (std::chrono::steady_clock::now() - start >= timeout)
            return std::unexpected(DeviceLockError{DeviceLockError::Kind::Busy, {}});
        std::this_thread::sleep_for(kPollPause);
    }
}

void release_device_lock(DeviceLock& lock) {
    if (!lock.held_) return;
    ::unlink(lock.path_.c_str());
    lock.held_ = false;
}

std::int64_t read_signed_out_at(const std::string& dir) {
    const auto dir_fd = open_signin_dir(dir);
    return dir_fd ? read_marker(dir_fd->get()) : 0;
}

void write_signed_out_at(const std::string& dir, std::int64_t now) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const auto dir_fd = open_signin_dir(dir);
    if (!dir_fd) return;
    const std::int64_t old = read_marker(dir_fd->get());
    // old + 1 saturates: a marker already at the largest value stays there.
    const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
    // With an old marker of 1000 and a clock set back to 900, this writes 1001. A missing marker
    // reads as 0, so a normal `now` wins.
    const std::string text = std::to_string(std::max(now, next)) + "\n";
    Fd fd(::openat(dir_fd->get(), kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return;
    [[maybe_unused]] const auto written = ::write(fd.get(), text.data(), text.size());
}

}  // namespace kolva::signin
