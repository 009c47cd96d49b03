#include "installer_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <filesystem>

#include "common/file_io.hpp"
#include "common/process.hpp"
#include "fw/handles.hpp"

namespace kolva {
namespace {

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

fw::Result<std::string> installer_file_name(std::string_view filename) {
    if (auto sep = filename.find_last_of("/\\"); sep != std::string_view::npos) filename.remove_prefix(sep + 1);
    // Bytes of non-ASCII characters are all >= 0x80, so dropping bytes drops
    // such characters whole.
    std::string name;
    for (char c : filename)
        if (kept(c)) name += c;
    auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') + 1 - first);
    if (name.empty() || name.size() > 128) return fw::fail("bad installer name");
    std::string lower = name;
    for (char& c : lower) c = g_ascii_tolower(c);
    for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
        if (lower.ends_with(kind)) return name;
    return fw::fail("unsupported installer kind");
}

fw::Result<HeldFolder> open_download_folder(std::string_view name) {
    std::string base = temp_dir();
    if (!base.starts_with('/')) {
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        if (ec) return fw::fail(fw::os_error(ec.value()));
        base = (here / base).string();
    }
    FW_CHECK(make_folders(base, 0777));
    auto folder = std::make_shared<DownloadFolder>();
    folder->path = (std::filesystem::path(base) / name).string();
    if (mkdir(folder->path.c_str(), 0700) != 0 && errno != EEXIST) return fw::fail(fw::os_error(errno));
    // What the check sees is what every later step uses: the open folder.
    folder->fd.reset(::open(folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder->fd) return fw::fail(fw::os_error(errno == ELOOP || errno == ENOTDIR ? EACCES : errno));
    struct stat st;
    if (fstat(folder->fd.get(), &st) != 0) return fw::fail(fw::os_error(errno));
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fw::fail(fw::os_error(EACCES));
    return HeldFolder(std::move(folder));
}

fw::Fd DownloadFile::open(int flags) const {
    return fw::Fd(openat(folder->fd.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool DownloadFile::status(struct stat& st, int flags) const {
    return fstatat(folder->fd.get(), name.c_str(), &st, flags) == 0;
}

bool DownloadFile::path_leads_to(const struct stat& checked) const {
    struct stat st;
    return stat(path().c_str(), &st) == 0 && st.st_dev == checked.st_dev && st.st_ino == checked.st_ino;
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
