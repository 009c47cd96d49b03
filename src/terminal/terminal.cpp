#include "terminal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <glib.h>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/text.hpp"

namespace kolva::terminal {
namespace {

constexpr std::string_view kNoSuchTerminal = "no such terminal";

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Login shells read the user's profile.
bool takes_login_flag(std::string_view program) {
    return program.ends_with("bash") || program.ends_with("zsh") || program.ends_with("fish");
}

// The path's last component, or the whole path when it has none ("/", "..").
std::string last_component(std::string_view path) {
    std::string_view last;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") last = part;
        at = end + 1;
    }
    return lossy_utf8(last.empty() || last == ".." ? path : last);
}

template <class F>
fw::Result<void> with_session(TerminalState& state, std::uint32_t id, F&& f) {
    return state.table.with([&](TerminalTable& table) -> fw::Result<void> {
        auto it = table.sessions.find(id);
        if (it == table.sessions.end()) return fw::fail(std::string(kNoSuchTerminal));
        return f(it->second);
    });
}

}  // namespace

Defaults Defaults::from_environment() { return {env("SHELL"), env("HOME")}; }

fw::Result<Launch> launch_for(const SpawnOptions& options, const Defaults& defaults) {
    if (options.shell) FW_CHECK(no_nul(*options.shell));
    if (options.cwd) FW_CHECK(no_nul(*options.cwd));
    Launch launch;
    launch.size.cols = options.cols ? std::max<std::uint16_t>(*options.cols, 10) : 100;
    launch.size.rows = options.rows ? std::max<std::uint16_t>(*options.rows, 2) : 30;
    launch.program = options.shell && !options.shell->empty() ? *options.shell : defaults.shell.value_or("/bin/bash");
    if (takes_login_flag(launch.program)) launch.args = {"-l"};
    launch.cwd = options.cwd && is_folder(*options.cwd) ? options.cwd : defaults.home;
    launch.env = {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=KolvaTerminal"};
    return launch;
}

fw::Result<fw::Json> spawn_terminal(TerminalState& state, const SpawnOptions& options, const Defaults& defaults,
                                   const std::function<Output(std::uint32_t id)>& output_of) {
    FW_TRY(launch, launch_for(options, defaults));
    FW_TRY(session, TerminalSession::start(launch));
    // Every failure from here on releases the session, which ends its program.
    FW_TRY(id, state.table.with([&](TerminalTable& t) -> fw::Result<std::uint32_t> {
        std::uint32_t id = t.last_id + 1;
        auto [it, fresh] = t.sessions.emplace(id, std::move(session));
        if (auto reading = it->second.run_reader(output_of(id)); !reading) {
            t.sessions.erase(it);
            return fw::fail(reading.error());
        }
        t.last_id = id;
        return id;
    }));
    return fw::Json{{"id", id}, {"shell", lossy_utf8(launch.program)}};
}

fw::Result<void> write_terminal(TerminalState& state, std::uint32_t id, std::string_view data) {
    return with_session(state, id, [&](TerminalSession& session) { return session.write(data); });
}

fw::Result<void> resize_terminal(TerminalState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
    return with_session(state, id, [&](TerminalSession& session) {
        return session.resize({std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 10)});
    });
}

fw::Result<void> kill_terminal(TerminalState& state, std::uint32_t id) {
    return state.table.with([id](TerminalTable& table) {
        auto node = table.sessions.extract(id);
        if (!node.empty()) node.mapped().kill();
    });
}

fw::Json list_shells(const std::optional<std::string>& shell, const std::string& shells_file) {
    fw::Json shells = fw::Json::array();
    std::set<std::string, std::less<>> seen;
    auto add = [&](std::string_view path) {
        std::string p(path);
        if (!exists(p) || !seen.insert(p).second) return;
        std::string name = last_component(path);
        shells.push_back({{"id", name}, {"name", name}, {"path", lossy_utf8(path)}});
    };
    add(shell.value_or("/bin/bash"));

    std::string listed = read_whole(shells_file).value_or("");
    if (!g_utf8_validate(listed.data(), gssize(listed.size()), nullptr)) listed.clear();
    for (std::string_view line : split_lines(listed)) {
        line = fw::trim_space(line);
        if (line.empty() || !line.starts_with('/') || line.contains("nologin") || line.contains("/usr/bin/sh") ||
            line.ends_with("/rbash"))
            continue;
        add(line);
    }
    return shells;
}

fw::Json available_shells() {
    return fw::Json{{"shells", list_shells(Defaults::from_environment().shell, "/etc/shells")}};
}

}  // namespace kolva::terminal
