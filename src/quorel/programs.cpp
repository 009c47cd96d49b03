// Installed programs: the AppImages in ~/Applications, and starting one.
#include <dirent.h>
#include <sys/stat.h>

#include <glib.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/installer_name.hpp"
#include "common/lower_case.hpp"
#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"
#include "quorel/quorel.hpp"

namespace kolva::quorel {
namespace {

// The platform's name, in Latin and in Persian script: a program to launch
// must carry one of them in its path.
constexpr std::array<std::string_view, 2> kPlatformNames = {"kolva", "\u06A9\u0648\u0644\u0648\u0627"};

bool carries_platform_name(std::string_view path) {
    const std::string lowered = lower_case(lossy_utf8(path));
    for (std::string_view name : kPlatformNames)
        if (lowered.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace

std::optional<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/' || !g_utf8_validate(home, -1, nullptr)) return std::nullopt;
    return home;
}

std::string app_version(std::string_view file) {
    auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = at;
        while (end < file.size() && in_run(file[end])) ++end;
        std::string_view run = file.substr(at, end - at);
        if (!run.empty() && run.front() != '.' && run.find('.') != std::string_view::npos)
            return std::string(run.substr(0, run.find_last_not_of('.') + 1));
        at = end + 1;
    }
    return "";
}

fw::Json list_job(const std::optional<std::string>& home) {
    fw::Json apps = fw::Json::array();
    if (!home) return apps;
    const std::filesystem::path folder = std::filesystem::path(*home) / "Applications";
    fw::DirPtr dir(opendir(folder.c_str()));
    if (!dir) return apps;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string file = lossy_utf8(entry->d_name);
        if (installer_kind(file) != InstallerKind::AppImage) continue;
        constexpr std::string_view kEnding = ".AppImage";  // this exact case only
        std::string_view name = file;
        while (name.ends_with(kEnding)) name.remove_suffix(kEnding.size());
        apps.push_back({{"key", file},
                        {"location", lossy_utf8((folder / entry->d_name).string())},
                        {"name", name},
                        {"version", app_version(file)}});
    }
    return apps;
}

fw::Result<void> launch_program(std::string_view path) {
    while (path.starts_with('"')) path.remove_prefix(1);
    while (path.ends_with('"')) path.remove_suffix(1);
    if (!carries_platform_name(path)) return fw::fail("not a Kolva program");
    // The name test holds for the file itself, not only for the text the page
    // sent: links and ".." resolved, it must still carry the name.
    const std::string given(path);
    auto resolved = given.find('\0') == std::string::npos ? real_path(given) : std::nullopt;
    if (!resolved) return fw::fail("not installed");
    if (!carries_platform_name(*resolved)) return fw::fail("not a Kolva program");
    struct stat st;
    if (stat(resolved->c_str(), &st) != 0) return fw::fail("not installed");
    // What starting a folder or a device would answer.
    if (!S_ISREG(st.st_mode)) return fw::fail(fw::os_error(EACCES));
    // The absolute path, so that no PATH search can find another program.
    return spawn_detached({*resolved, {}});
}

}  // namespace kolva::quorel
