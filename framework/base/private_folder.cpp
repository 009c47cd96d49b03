#include "fw/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <fmt/format.h>

#include "fw/handles.hpp"

namespace fw {
namespace {

std::unexpected<std::string> call_failed(const std::string& path) { return fail(path + ": " + os_error(errno)); }

// What is wrong with a folder or file of that path: a foreign owner, or
// group or others may write it (where `sticky_suffices`, only when the
// sticky bit does not stop them from renaming what they do not own).
Result<void> owned_and_closed(const std::string& path, const struct stat& st, uid_t user, bool sticky_suffices) {
    if (st.st_uid != 0 && st.st_uid != user) return fail(fmt::format("{} is owned by uid {}", path, st.st_uid));
    bool writable = st.st_mode & (S_IWGRP | S_IWOTH);
    if (writable && !(sticky_suffices && (st.st_mode & S_ISVTX)))
        return fail(path + " is writable by group or others");
    return {};
}

}  // namespace

Result<void> check_private_folder(const std::string& folder, std::string_view only_entry, uid_t user) {
    if (!folder.starts_with('/')) return fail(folder + " is not an absolute path");
    std::vector<std::string> names;
    for (std::size_t start = 0; start < folder.size();) {
        std::size_t end = std::min(folder.find('/', start), folder.size());
        if (end > start) names.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    // Down from "/", one component at a time: each folder is examined
    // through the descriptor that the next one is opened from.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return call_failed("/");
    std::string path = "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat st;
        if (::fstat(dir.get(), &st) != 0) return call_failed(path);
        FW_CHECK(owned_and_closed(path, st, user, true));
        path += (i ? "/" : "") + names[i];
        // Only the folder itself is read; those above it need only be searchable.
        int flags = (i + 1 == names.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(dir.get(), names[i].c_str(), flags));
        if (!next) return call_failed(path);
        dir = std::move(next);
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return call_failed(path);
    FW_CHECK(owned_and_closed(path, st, user, false));

    Fd copy(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return call_failed(path);
    DirPtr list(::fdopendir(copy.get()));
    if (!list) return call_failed(path);
    copy.release();
    bool found = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(list.get());
        if (!entry) {
            if (errno != 0) return call_failed(path);
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string entry_path = fmt::format("{}/{}", path, name);
        if (name != only_entry) return fail(entry_path + " is an unexpected entry");
        struct stat entry_st;
        if (::fstatat(dir.get(), entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) return call_failed(entry_path);
        if (!S_ISREG(entry_st.st_mode)) return fail(entry_path + " is not a regular file");
        FW_CHECK(owned_and_closed(entry_path, entry_st, user, false));
        found = true;
    }
    if (!found) return fail(fmt::format("{}/{} is missing", path, only_entry));
    return {};
}

}  // namespace fw
