#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kolva::security {

fw::Fd open_regular(const std::string& path, struct stat* status) {
    if (path.find('\0') != std::string::npos) return {};
    fw::Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (status) *status = st;
    return file;
}

long read_some(int fd, char* buffer, std::size_t size) {
    ssize_t got;
    while ((got = read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return got;
}

std::optional<std::string> read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        long got = read_some(fd, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return out;
        out.append(buffer, std::size_t(got));
    }
}

fw::Fd create_temporary(int dir, std::string_view prefix, mode_t mode, std::string& name) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".kolva-" + std::string(prefix) + "-";
        for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
        fw::Fd file(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file || errno != EEXIST) return file;
    }
    return {};
}

}  // namespace kolva::security
