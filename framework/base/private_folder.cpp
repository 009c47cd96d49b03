#include "fw/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "fw/handles.hpp"

namespace fw {
namespace {

FolderFault call_fault(const std::string& path) {
    const int error = errno;
    return FolderFault{path, os_error(error), error};
}

std::unexpected<std::string> call_failed(const std::string& path) { return fail(call_fault(path).text()); }

// What is wrong with a folder or file of that path: a foreign owner, or
// group or others may write it (where `sticky_suffices`, only when the
// sticky bit does not stop them from renaming what they do not own).
std::optional<FolderFault> owned_and_closed(const std::string& path, const struct stat& st, uid_t user,
                                            bool sticky_suffices) {
    if (st.st_uid != 0 && st.st_uid != user) return FolderFault{path, fmt::format("is owned by uid {}", st.st_uid)};
    bool writable = st.st_mode & (S_IWGRP | S_IWOTH);
    if (writable && !(sticky_suffices && (st.st_mode & S_ISVTX)))
        return FolderFault{path, "is writable by group or others"};
    return std::nullopt;
}

// The last folder of a walk and its path.
struct Walked {
    Fd dir;
    std::string path;
};

// Down from "/", one component of `folder` at a time: each folder is
// examined through the descriptor that the next one is opened from. The last
// one is opened with `last_flags` and left to the caller.
std::expected<Walked, FolderFault> walk(const std::string& folder, int last_flags, uid_t user) {
    if (!folder.starts_with('/')) return std::unexpected(FolderFault{folder, "is not an absolute path"});
    std::string path(1, '/');
    std::vector<std::string> names;
    for (std::size_t start = 0; start < folder.size();) {
        std::size_t end = std::min(folder.find('/', start), folder.size());
        if (end > start) names.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    Fd dir(::open("/", (names.empty() ? last_flags : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(call_fault(path));
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat st;
        if (::fstat(dir.get(), &st) != 0) return std::unexpected(call_fault(path));
        if (auto fault = owned_and_closed(path, st, user, true)) return std::unexpected(*fault);
        path += (i ? "/" : "") + names[i];
        // Those above the last need only be searchable.
        int flags = (i + 1 == names.size() ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(dir.get(), names[i].c_str(), flags));
        if (!next) return std::unexpected(call_fault(path));
        dir = std::move(next);
    }
    return Walked{std::move(dir), std::move(path)};
}

Result<void> checked(const std::string& path, const struct stat& st, uid_t user) {
    if (auto fault = owned_and_closed(path, st, user, false)) return fail(fault->text());
    return {};
}

}  // namespace

std::string FolderFault::text() const { return path + (error ? ": " : " ") + reason; }

std::expected<Fd, FolderFault> open_rename_safe_folder(const std::string& folder, uid_t user) {
    auto walked = walk(folder, O_PATH, user);
    if (!walked) return std::unexpected(std::move(walked).error());
    struct stat st;
    if (::fstat(walked->dir.get(), &st) != 0) return std::unexpected(call_fault(walked->path));
    if (auto fault = owned_and_closed(walked->path, st, user, true)) return std::unexpected(*fault);
    return std::move(walked->dir);
}

Result<void> check_private_folder(const std::string& folder, std::string_view only_entry, uid_t user) {
    // Only the folder itself is read.
    auto walked = walk(folder, O_RDONLY, user);
    if (!walked) return fail(walked.error().text());
    auto& [dir, path] = *walked;
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return call_failed(path);
    FW_CHECK(checked(path, st, user));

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
        FW_CHECK(checked(entry_path, entry_st, user));
        found = true;
    }
    if (!found) return fail(fmt::format("{}/{} is missing", path, only_entry));
    return {};
}

}  // namespace fw
