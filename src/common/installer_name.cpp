#include "installer_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <filesystem>

#include "common/process.hpp"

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
    std::string folder = temp_dir() + "/" + std::string(name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fw::fail(fw::os_error(ec.value()));
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return fw::fail(fw::os_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return fw::fail(fw::os_error(EACCES));
    return folder;
}

}  // namespace kolva
