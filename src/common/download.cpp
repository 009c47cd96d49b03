#include "download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "common/file_io.hpp"
#include "common/installer_name.hpp"
#include "fw/handles.hpp"
#include "fw/private_folder.hpp"

namespace kolva {
namespace {

namespace fs = std::filesystem;

// Refuses `folder` for downloads, saying why on standard error.
std::unexpected<std::string> refused(const std::string& folder, const std::string& why) {
    std::fprintf(stderr, "download folder: refused %s: %s\n", folder.c_str(), why.c_str());
    return fw::fail(fw::os_error(EACCES));
}

// A folder of ours that group or others may write is refused: they could
// swap a file in it between the upload and the installation.
fw::Result<void> closed_to_others(const std::string& path, const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused(path, path + " is writable by group or others");
    return {};
}

// The temporary folder, made with its parents, as a path without links and
// opened through folders in which nobody else can rename; a folder that
// breaks this is refused for the sake of the download folder `name`.
struct TemporaryFolder {
    std::string path;
    fw::Fd fd;
};
fw::Result<TemporaryFolder> open_temporary_folder(std::string_view name) {
    const std::string given = temp_dir();
    FW_CHECK(make_folders(given, 0777));
    std::error_code ec;
    const fs::path resolved = fs::canonical(given, ec);
    if (ec) return fw::fail(fw::os_error(ec.value()));
    auto fd = fw::open_rename_safe_folder(resolved.string(), geteuid());
    if (!fd) {
        if (fd.error().error != 0) return fw::fail(fd.error().reason);
        return refused((resolved / name).string(), fd.error().text());
    }
    return TemporaryFolder{resolved.string(), std::move(*fd)};
}

// What an entry of the temporary folder is to the downloads: a folder of
// ours that nobody else may write, held from here on; or why it is not ours
// to use ("is owned by uid N", "is a symbolic link", "is not a folder");
// neither when it is missing. Ours but open to others is refused.
struct Found {
    HeldFolder held;
    std::optional<std::string> not_ours;
};
fw::Result<Found> look_at(const TemporaryFolder& tmp, const std::string& leaf) {
    const std::string path = (fs::path(tmp.path) / leaf).string();
    // Examined without opening what it leads to: a link is the link, and
    // neither a pipe nor a folder we may not read stops the look.
    fw::Fd entry(openat(tmp.fd.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
        if (errno == ENOENT) return Found{};
        return fw::fail(fw::os_error(errno));
    }
    struct stat st;
    if (fstat(entry.get(), &st) != 0) return fw::fail(fw::os_error(errno));
    if (S_ISLNK(st.st_mode)) return Found{nullptr, "is a symbolic link"};
    if (!S_ISDIR(st.st_mode)) return Found{nullptr, "is not a folder"};
    if (st.st_uid != geteuid()) return Found{nullptr, fmt::format("is owned by uid {}", st.st_uid)};
    FW_CHECK(closed_to_others(path, st));
    auto folder = std::make_shared<DownloadFolder>();
    folder->fd.reset(openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder->fd) return fw::fail(fw::os_error(errno));
    folder->path = path;
    return Found{std::move(folder)};
}

// The folders made beside a download folder's name that was not ours, by the
// path of that name: this process's downloads of the name go there.
struct Replacements {
    std::mutex lock;
    std::map<std::string, std::string> leaf_for;
};
Replacements& replacements() {
    static Replacements made;
    return made;
}

// A private folder of ours beside `named`, whose entry `why` says is not
// ours to use.
fw::Result<HeldFolder> replace(const TemporaryFolder& tmp, const std::string& named, const std::string& why) {
    std::string pattern = named + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return fw::fail(fw::os_error(errno));
    std::fprintf(stderr, "download folder: %s %s: using %s instead\n", named.c_str(), why.c_str(), pattern.c_str());
    FW_TRY(found, look_at(tmp, fs::path(pattern).filename().string()));
    if (!found.held) return refused(named, pattern + " " + found.not_ours.value_or("has gone"));
    auto& made = replacements();
    std::lock_guard held(made.lock);
    made.leaf_for[named] = fs::path(pattern).filename().string();
    return found.held;
}

}  // namespace

fw::Result<HeldFolder> open_download_folder(std::string_view name) {
    FW_TRY(tmp, open_temporary_folder(name));
    const std::string named = (fs::path(tmp.path) / name).string();
    auto& made = replacements();
    std::optional<std::string> replacement;
    {
        std::lock_guard held(made.lock);
        if (auto it = made.leaf_for.find(named); it != made.leaf_for.end()) replacement = it->second;
    }
    if (replacement) {
        FW_TRY(found, look_at(tmp, *replacement));
        if (found.held) return found.held;
        // Gone (or no longer ours): chosen again as at first.
        std::lock_guard held(made.lock);
        made.leaf_for.erase(named);
    }
    const std::string leaf(name);
    if (mkdirat(tmp.fd.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST) return fw::fail(fw::os_error(errno));
    FW_TRY(found, look_at(tmp, leaf));
    if (found.held) return found.held;
    return replace(tmp, named, found.not_ours.value_or("is missing"));
}

fw::Fd DownloadFile::open(int flags) const {
    return fw::Fd(openat(folder->fd.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool DownloadFile::status(struct stat& st, int flags) const {
    return fstatat(folder->fd.get(), name.c_str(), &st, flags) == 0;
}

fw::Result<void> DownloadFile::check_hand_over(const struct stat& checked) const {
    const fs::path at(folder->path);
    auto tmp = fw::open_rename_safe_folder(at.parent_path().string(), geteuid());
    if (!tmp) {
        if (tmp.error().error != 0) return fw::fail("incomplete download");
        return refused(folder->path, tmp.error().text());
    }
    // The held folder is ours; what its path leads to by now must be it.
    struct stat held, reached;
    fw::Fd there(openat(tmp->get(), at.filename().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!there || fstat(there.get(), &reached) != 0 || fstat(folder->fd.get(), &held) != 0 ||
        reached.st_dev != held.st_dev || reached.st_ino != held.st_ino)
        return fw::fail("incomplete download");
    FW_CHECK(closed_to_others(folder->path, held));
    struct stat st;
    if (stat(path().c_str(), &st) != 0 || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
        return fw::fail("incomplete download");
    return {};
}

fw::Result<DownloadFile> new_download_file(std::string_view folder_name, std::string_view filename) {
    FW_TRY(name, installer_file_name(filename));
    FW_TRY(folder, open_download_folder(folder_name));
    DownloadFile file{std::move(folder), std::move(name)};
    // Only we may write it, whatever the umask and the folder's mode: the
    // file is started once it is complete.
    if (!file.open(O_WRONLY | O_CREAT | O_TRUNC)) return fw::fail(fw::os_error(errno));
    return file;
}

fw::Result<void> append_to_download(const DownloadFile& file, std::span<const std::uint8_t> bytes) {
    fw::Fd out = file.open(O_WRONLY | O_APPEND);
    if (!out) return fw::fail(fw::os_error(errno));
    return write_all(out.get(), bytes);
}

void ChunkedDownload::restart(DownloadFile made, std::optional<std::uint64_t> announced) {
    file = std::move(made);
    total = announced.value_or(0);
    received = 0;
}

fw::Result<std::uint64_t> ChunkedDownload::append(std::span<const std::uint8_t> bytes) {
    if (!file) return fw::fail("no download in progress");
    FW_CHECK(append_to_download(*file, bytes));
    received += bytes.size();
    return received;
}

}  // namespace kolva
