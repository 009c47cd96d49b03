#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace kolva::security
