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

fw::Result<std::string> make_download_folder(std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base(temp_dir());
    if (!base.is_absolute()) {
        fs::path here = fs::current_path(ec);
        if (ec) return fw::fail(fw::os_error(ec.value()));
        base = here / base;
    }
    fs::create_directories(base, ec);
    if (ec) return fw::fail(fw::os_error(ec.value()));
    std::string folder = (base / name).string();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fw::fail(fw::os_error(errno));
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return fw::fail(fw::os_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fw::fail(fw::os_error(EACCES));
    return folder;
}

fw::Result<std::string> new_download_file(std::string_view folder_name, std::string_view filename) {
    FW_TRY(name, installer_file_name(filename));
    FW_TRY(folder, make_download_folder(folder_name));
    std::string path = *folder + "/" + *name;
    // Only we may write it, whatever the umask and the folder's mode: the
    // file is started once it is complete.
    fw::Fd file{open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!file) return fw::fail(fw::os_error(errno));
    return path;
}

fw::Result<void> append_to_download(const std::string& path, std::span<const std::uint8_t> bytes) {
    fw::Fd file{open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
    if (!file) return fw::fail(fw::os_error(errno));
    return write_all(file.get(), bytes);
}

void ChunkedDownload::restart(std::string file, std::optional<std::uint64_t> announced) {
    path = std::move(file);
    total = announced.value_or(0);
    received = 0;
}

fw::Result<std::uint64_t> ChunkedDownload::append(std::span<const std::uint8_t> bytes) {
    if (!path) return fw::fail("no download in progress");
    FW_CHECK(append_to_download(*path, bytes));
    received += bytes.size();
    return received;
}

}  // namespace kolva
