#include "file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kolva {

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
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fw::fail(fw::os_error(errno));
        if (n == 0) return {};
        FW_CHECK(write_all(to, std::string_view(buffer.data(), std::size_t(n))));
    }
}

}  // namespace kolva
