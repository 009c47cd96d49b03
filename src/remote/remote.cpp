#include "remote/remote.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/json_read.hpp"
#include "fw/text.hpp"

namespace kolva::remote {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEngineName = "kolvaremotedesktop";

fw::Result<void> done(const fw::Result<Exit>& exit, std::string_view program) {
    if (!exit) return fw::fail(exit.error());
    log_exit(program, *exit);
    return {};
}

// ---- who can change a path ----------------------------------------------------

struct Node {
    struct stat st {};
    bool read_only = false;
};

// The entry itself (a link is not followed) and whether it lies on a
// read-only mount.
fw::Result<Node> look(const std::string& path) {
    Node node;
    if (lstat(path.c_str(), &node.st) != 0) return fw::fail(fw::os_error(errno));
    struct statvfs vfs;
    node.read_only = !S_ISLNK(node.st.st_mode) && statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    return node;
}

// Nobody but root can change the file's bytes or the folder's entries.
bool fixed(const Node& node) {
    return node.read_only || (node.st.st_uid == 0 && (node.st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// Nobody but root can remove or rename `entry` in `folder`. In a sticky
// folder only an entry's owner (and root) can; a mount point cannot be
// removed or renamed while it is mounted.
bool entry_fixed(const Node& folder, const Node& entry) {
    if (fixed(folder)) return true;
    const bool sticky = folder.st.st_uid == 0 && (folder.st.st_mode & S_ISVTX);
    return sticky && (entry.st.st_uid == 0 || entry.st.st_dev != folder.st.st_dev);
}

// Puts the parts of `path` before those still to walk, in their order.
void walk_first(std::deque<std::string>& rest, std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        auto end = std::min(path.find('/', at), path.size());
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

fw::Result<void> changeable(std::string_view part) {
    return fw::fail("engine is not safe to run as administrator: " + std::string(part) +
                    " can be changed without administrator rights");
}

}  // namespace

std::vector<std::string> engine_candidates(const std::optional<std::string>& executable) {
    std::vector<std::string> out;
    if (executable) {
        fs::path folder = fs::path(*executable).parent_path();
        if (!folder.empty()) out.push_back((folder / "engine" / kEngineName).string());
    }
    out.push_back("/opt/kolva-remote-desktop/" + std::string(kEngineName));
    out.push_back("/usr/bin/" + std::string(kEngineName));
    return out;
}

std::optional<std::string> own_executable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

std::vector<std::string> installed_candidates() { return engine_candidates(own_executable()); }

std::optional<std::string> find_remote_engine(std::span<const std::string> candidates) {
    for (const auto& path : candidates) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

fw::Result<std::string> run_remote_engine(const std::string& engine, std::string_view flag) {
    const std::string folder = fs::path(engine).parent_path().string();
    FW_TRY(captured, capture_or_fail({engine, {std::string(flag)}, Stdio::Inherit, {"APPDIR=" + folder}}));
    return std::string(fw::trim_space(lossy_utf8(captured.out)));
}

fw::Result<void> check_password(std::string_view password) {
    std::size_t characters = 0;
    for (unsigned char c : password) characters += (c & 0xC0) != 0x80;  // every byte but continuation bytes
    if (characters < 8 || password.size() > 128 || password.find_first_of("\"'") != std::string_view::npos)
        return fw::fail("bad password");
    return {};
}

fw::Result<void> check_root_safe(const std::string& path) {
    // Walks the path from "/" one entry at a time, following links in place,
    // so that every folder that holds a part of the way is looked at.
    std::deque<std::string> rest;
    walk_first(rest, path);
    if (!path.starts_with('/')) {
        std::error_code ec;
        std::string here = fs::current_path(ec).string();
        if (ec) return fw::fail(fw::os_error(ec.value()));
        walk_first(rest, here);
    }
    FW_TRY(root, look("/"));
    Node folder = root;
    std::string at;  // the real path walked so far; empty for "/"
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            at.resize(std::min(at.rfind('/'), at.size()));
            FW_TRY(up, look(at.empty() ? "/" : at));
            folder = up;
            continue;
        }
        const std::string next = at + "/" + name;
        FW_TRY(entry, look(next));
        if (!entry_fixed(folder, entry)) return changeable(at.empty() ? "/" : at);
        if (!S_ISLNK(entry.st.st_mode)) {
            at = next;
            folder = entry;
            continue;
        }
        if (++links > 40) return fw::fail(fw::os_error(ELOOP));
        std::error_code error;
        const fs::path target = fs::read_symlink(next, error);
        if (error) return fw::fail(fw::os_error(error.value()));
        walk_first(rest, target.string());
        if (target.is_absolute()) {
            at.clear();
            folder = root;
        }
    }
    if (!fixed(folder)) return changeable(at.empty() ? "/" : at);
    return {};
}

fw::Json parse_engine_info(std::string_view output) {
    fw::Json info = fw::Json::object();
    for (std::string_view line : split_lines(output)) {
        // The line is read from its "{" on: JSON allows only its own four
        // white-space characters before a value.
        const std::string_view text = fw::trim_space_start(line);
        if (text.starts_with('{')) {
            info = fw::read_json(text);
            if (!info.is_object()) info = fw::Json::object();
            break;
        }
    }
    info["installed"] = true;
    auto service = info.find("service");
    if (service == info.end() || !(service->is_boolean() && service->get<bool>())) info["id"] = nullptr;
    return info;
}

void log_exit(std::string_view program, const Exit& exit) {
    if (exit.status == 0) return;
    if (exit.status < 0)
        std::fprintf(stderr, "remote: %.*s ended without an exit status\n", int(program.size()), program.data());
    else
        std::fprintf(stderr, "remote: %.*s exited with status %d\n", int(program.size()), program.data(), exit.status);
}

fw::Result<void> start_remote_service() {
    return done(run_and_wait({"systemctl", {"--user", "start", std::string(kServiceUnit)}}), "systemctl");
}

fw::Result<void> set_remote_password(std::string_view password, std::span<const std::string> candidates) {
    FW_CHECK(check_password(password));
    auto engine = find_remote_engine(candidates);
    if (!engine) return fw::fail("engine not installed");
    // pkexec runs the engine as root: a file that others could swap would
    // hand them root at the next authorisation.
    FW_CHECK(check_root_safe(*engine));
    // The engine takes the password on its command line only.
    return done(run_and_wait({"pkexec", {*engine, "--password", std::string(password)}}), "pkexec");
}

fw::Result<void> new_remote_password(std::span<const std::string> candidates) {
    auto engine = find_remote_engine(candidates);
    if (!engine) return fw::fail("engine not installed");
    FW_CHECK(run_remote_engine(*engine, "--kolva-new-password"));
    return {};
}

fw::Result<fw::Json> remote_info(std::span<const std::string> candidates) {
    auto engine = find_remote_engine(candidates);
    if (!engine) return fw::Json{{"installed", false}};
    FW_TRY(output, run_remote_engine(*engine, "--kolva-info"));
    return parse_engine_info(output);
}

}  // namespace kolva::remote
