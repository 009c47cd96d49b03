// The sign-in directory that the platform's shells of one user share: the
// device lock "device.lock", which serialises every change of the shared
// record across processes, and the signed-out marker "signed-out-at".
//
// When the directory lies in a folder other users can write to (the temporary
// folder), it is only used when it is a real directory owned by this user,
// not a symbolic link, and its files are opened without following links.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "kolva_signin/clock.hpp"
#include "kolva_signin/env.hpp"

namespace kolva::signin {

// KOLVA_SIGNIN_DIR when set and not empty; otherwise XDG_RUNTIME_DIR (when set
// and not empty) or the temporary folder (TMPDIR, else "/tmp"), joined with
// "kolva-signin-" and the 32-bit FNV-1a hash of HOME as 8 lower-case hex
// digits. Touches no file.
std::string signin_dir(const Env& env = system_env());

// Every caller waits this long for the device lock.
inline constexpr std::chrono::milliseconds kDeviceLockTimeout{3000};

struct DeviceLockError {
    enum class Kind { Busy, Failed };
    Kind kind;
    std::string message;  // for Failed: why the directory or lock file could not be made
};

// A held device lock. Released by release_device_lock or, at the latest, by
// the destructor.
class DeviceLock {
public:
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&&) = delete;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    bool held() const { return held_; }
    const std::string& path() const { return path_; }

private:
    friend std::expected<DeviceLock, DeviceLockError> acquire_device_lock(const std::string&,
                                                                          std::chrono::milliseconds);
    friend void release_device_lock(DeviceLock&);
    explicit DeviceLock(std::string path) : path_(std::move(path)), held_(true) {}
    std::string path_;
    bool held_;
};

// Creates the directory (0700), then creates "device.lock" exclusively with
// this process's id. A lock file older than 20 s is broken at once; a younger
// one is retried every 40 ms until `timeout` has passed (Busy).
std::expected<DeviceLock, DeviceLockError> acquire_device_lock(const std::string& dir,
                                                               std::chrono::milliseconds timeout);

// Removes the lock file when held (errors ignored); a second call does nothing.
void release_device_lock(DeviceLock& lock);

// The marker's Unix ms time of the last sign-out; 0 when missing or unreadable.
std::int64_t read_signed_out_at(const std::string& dir);

// Records a sign-out at `now`: the marker becomes the larger of `now` and its
// old value + 1, so it always grows. Failures are ignored.
void write_signed_out_at(const std::string& dir, std::int64_t now = now_ms());

}  // namespace kolva::signin
