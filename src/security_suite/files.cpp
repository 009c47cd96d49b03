#include "files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdint>

namespace kolva::security_suite {
namespace {

// Not in <linux/magic.h>.
constexpr std::uint32_t kConfigfsMagic = 0x62656570;
constexpr std::uint32_t kMqueueMagic = 0x19800202;
constexpr std::uint32_t kFusectlMagic = 0x65735543;

// devtmpfs cannot be told by its type: it reports that of tmpfs, which holds
// real files (/tmp, /dev/shm, /run). A walk through /dev meets nodes, which
// are never opened, /dev's own pseudo mounts and links into /proc.
constexpr std::uint32_t kPseudoTypes[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,    TRACEFS_MAGIC,   SECURITYFS_MAGIC,   BPF_FS_MAGIC,       kConfigfsMagic,
    PSTOREFS_MAGIC,   EFIVARFS_MAGIC,  kMqueueMagic,       HUGETLBFS_MAGIC,    kFusectlMagic,
    BINFMTFS_MAGIC,   SELINUX_MAGIC,   SMACK_MAGIC,        NSFS_MAGIC,
};

}  // namespace

std::optional<Examined> examine(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    Examined out{};
    if (lstat(path.c_str(), &out.status) != 0) return std::nullopt;
    out.link = S_ISLNK(out.status.st_mode);
    if (out.link && stat(path.c_str(), &out.status) != 0) return std::nullopt;
    return out;
}

fw::Fd open_examined(const std::string& path, const Examined& examined, struct stat* opened) {
    const struct stat& was = examined.status;
    if (!S_ISREG(was.st_mode)) return {};
    // What the path names may have changed since: a path that was no link
    // must not have become one, and whatever is opened must be the file
    // examined. O_NONBLOCK keeps a pipe or device put there meanwhile from
    // holding the open up; it is then closed unread.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (examined.link ? 0 : O_NOFOLLOW);
    fw::Fd file(open(path.c_str(), flags));
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != was.st_dev ||
        st.st_ino != was.st_ino)
        return {};
    if (opened) *opened = st;
    return file;
}

fw::Fd open_regular(const std::string& path, struct stat* status) {
    auto examined = examine(path);
    if (!examined) return {};
    return open_examined(path, *examined, status);
}

bool on_pseudo_file_system(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && std::ranges::find(kPseudoTypes, std::uint32_t(fs.f_type)) != std::end(kPseudoTypes);
}

}  // namespace kolva::security_suite
