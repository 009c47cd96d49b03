#include "file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "fw/handles.hpp"

namespace kolva {
namespace {

// A new file with an unused name ".kolva-write-XXXXXX" in the folder `dir`,
// opened for writing with `mode` (less the umask); its name goes to `name`.
fw::Fd create_temporary(int dir, mode_t mode, std::string& name) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".kolva-write-";
        for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
        fw::Fd file(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file || errno != EEXIST) return file;
    }
    return {};
}

}  // namespace

ssize_t read_once(int fd, char* into, std::size_t count) {
    ssize_t n;
    while ((n = ::read(fd, into, count)) < 0 && errno == EINTR) {
    }
    return n;
}

std::string temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
}

bool read_up_to(int fd, std::string& out, std::size_t max) {
    out.clear();
    std::size_t want = std::min<std::size_t>(max, 4096);
    for (;;) {
        std::size_t done = out.size();
        if (done == max) return true;
        out.resize(std::min(max, done + want));
        ssize_t got = read_once(fd, out.data() + done, out.size() - done);
        if (got <= 0) {
            out.resize(done);
            return got == 0;
        }
        out.resize(done + std::size_t(got));
        want = std::min<std::size_t>(want * 2, 1 << 16);
    }
}

fw::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fw::fail(fw::os_error(errno));
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

fw::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fw::Result<void> copy_bytes(int from, int to) {
    bool copied = false;
    for (;;) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n == 0 && copied) return {};
        if (n < 0 && errno == EINTR) continue;
        // Nothing (more) copied this way: file systems that cannot do it, and
        // files whose size says 0 but that have content (as in /proc), are
        // read from where the kernel stopped.
        if (n < 0 && !(errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM))
            return fw::fail(fw::os_error(errno));
        break;
    }
    std::vector<char> buffer(std::size_t(1) << 17);
    for (;;) {
        ssize_t n = read_once(from, buffer.data(), buffer.size());
        if (n < 0) return fw::fail(fw::os_error(errno));
        if (n == 0) return {};
        FW_CHECK(write_all(to, std::string_view(buffer.data(), std::size_t(n))));
    }
}

fw::Result<void> make_folders(const std::string& path, mode_t mode) {
    auto existing_folder = [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (mkdir(path.c_str(), mode) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        // The folder above is missing: make it, then try again.
        const auto end = path.find_last_not_of('/');
        const auto slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
        if (slash != std::string::npos && slash != 0) FW_CHECK(make_folders(path.substr(0, slash), mode));
        if (mkdir(path.c_str(), mode) == 0) return {};
        err = errno;
    }
    if (err == EEXIST && existing_folder()) return {};
    return fw::fail(fw::os_error(err));
}

fw::Result<void> place_file(int dir, const std::string& name, const Placement& how,
                            const std::function<fw::Result<void>(int fd)>& write) {
    std::string temporary;
    fw::Fd out = create_temporary(dir, how.create_mode, temporary);
    if (!out) return fw::fail(fw::os_error(errno));
    auto placed = [&]() -> fw::Result<void> {
        FW_CHECK(write(out.get()));
        if ((how.mode && fchmod(out.get(), *how.mode) != 0) || (how.sync && fsync(out.get()) != 0) ||
            close(out.release()) != 0)
            return fw::fail(fw::os_error(errno));
        int moved = how.replace ? renameat(dir, temporary.c_str(), dir, name.c_str())
                                : renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
        if (moved != 0) return fw::fail(fw::os_error(errno));
        return {};
    }();
    if (!placed) unlinkat(dir, temporary.c_str(), 0);
    return placed;
}

}  // namespace kolva
