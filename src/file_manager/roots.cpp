#include "file_manager/roots.hpp"

#include <sys/stat.h>

#include <limits>

#include <glib.h>

#include "common/system_text.hpp"
#include "file_manager/paths.hpp"
#include "fw/text.hpp"

namespace kolva::file_manager {
namespace {

struct UserFolder {
    std::string_view id, folder, key;
};
constexpr UserFolder kUserFolders[] = {
    {"desktop", "Desktop", "XDG_DESKTOP_DIR"},       {"documents", "Documents", "XDG_DOCUMENTS_DIR"},
    {"downloads", "Downloads", "XDG_DOWNLOAD_DIR"},  {"pictures", "Pictures", "XDG_PICTURES_DIR"},
    {"music", "Music", "XDG_MUSIC_DIR"},             {"videos", "Videos", "XDG_VIDEOS_DIR"},
};

// The whole file as UTF-8 text; empty when it cannot be read or is not UTF-8.
std::string read_text(const std::string& path) {
    std::string out = read_file(path, std::numeric_limits<std::size_t>::max()).value_or("");
    if (!g_utf8_validate(out.data(), gssize(out.size()), nullptr)) return {};
    return out;
}

// The value of the first line that begins with `key`, quotes stripped and
// "$HOME" replaced; "" when no line sets it.
std::string user_dir_value(std::string_view dirs, std::string_view key, std::string_view home) {
    std::optional<std::string_view> found;
    for (std::string_view line : split_lines(dirs)) {
        if (!line.starts_with(key)) continue;
        std::size_t eq = line.find('=');
        found = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        break;
    }
    if (!found) return {};
    std::string_view value = fw::trim_space(*found);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t var = value.find("$HOME", at);
        out += value.substr(at, var - at);
        if (var == std::string_view::npos) break;
        out += home;
        at = var + 5;
    }
    return out;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Place> places(const char* home_env) {
    std::string home = home_env && g_utf8_validate(home_env, -1, nullptr) ? home_env : "";
    std::vector<Place> out{{"home", home}};
    const std::string dirs = read_text(join(home, ".config/user-dirs.dirs"));
    for (const auto& folder : kUserFolders) {
        std::string candidate = join(home, folder.folder);
        if (std::string value = user_dir_value(dirs, folder.key, home); !value.empty()) candidate = std::move(value);
        if (!same_components(candidate, home) && is_folder(candidate))
            out.push_back({std::string(folder.id), std::move(candidate)});
    }
    return out;
}

std::vector<Drive> drives(const std::string& mounts) {
    std::vector<Drive> out{{"/", "/"}};
    const std::string table = read_text(mounts);
    for (std::string_view line : split_lines(table)) {
        auto fields = kernel_fields(line);
        if (fields.size() < 3 || !fields[0].starts_with("/dev/")) continue;
        std::string point;
        for (std::string_view rest = fields[1];;) {
            std::size_t escape = rest.find("\\040");
            point += rest.substr(0, escape);
            if (escape == std::string_view::npos) break;
            point += ' ';
            rest.remove_prefix(escape + 4);
        }
        if (!point.starts_with("/media/") && !point.starts_with("/mnt/") && !point.starts_with("/run/media/")) continue;
        auto name = last_component(point);
        out.push_back({name ? std::string(*name) : point, point});
    }
    return out;
}

}  // namespace

FileRoots file_roots(const char* home, const std::string& mounts) { return {places(home), drives(mounts)}; }

fw::Json roots_json(const FileRoots& roots) {
    fw::Json places = fw::Json::array(), drives = fw::Json::array();
    for (const auto& p : roots.places) places.push_back({{"id", p.id}, {"path", p.path}});
    for (const auto& d : roots.drives) drives.push_back({{"name", d.name}, {"path", d.path}});
    return {{"drives", std::move(drives)}, {"places", std::move(places)}, {"sep", "/"}};
}

fw::Json roots_json(const char* home, const std::string& mounts) { return roots_json(file_roots(home, mounts)); }

}  // namespace kolva::file_manager
