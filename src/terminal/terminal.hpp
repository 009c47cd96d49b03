// The terminal family: the user's shells in pseudo-terminals, with their
// output streamed to the page as "pty-data" events and their end as one
// "pty-exit".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fw/lock.hpp"
#include "session.hpp"

namespace kolva::terminal {

struct TerminalTable {
    std::unordered_map<std::uint32_t, TerminalSession> sessions;
    std::uint32_t last_id = 0;  // ids are never given twice
};

// The live sessions, registered only in the terminal panel's build.
struct TerminalState {
    fw::PoisonLock<TerminalTable> table{"busy"};
};

// The environment that a spawn falls back on: SHELL and HOME.
struct Defaults {
    std::optional<std::string> shell, home;
    static Defaults from_environment();
};

struct SpawnOptions {
    std::optional<std::string> shell, cwd;
    std::optional<std::uint16_t> cols, rows;
};

// The shell, its arguments, working folder and environment, and the
// terminal's size, for a spawn.
fw::Result<Launch> launch_for(const SpawnOptions& options, const Defaults& defaults);

// Starts a session and its reader, whose output goes to `output_of(id)`;
// answers {"id", "shell"}, the shell as chosen.
fw::Result<fw::Json> spawn_terminal(TerminalState& state, const SpawnOptions& options, const Defaults& defaults,
                                   const std::function<Output(std::uint32_t id)>& output_of);

// The session's output as events to every page of the application. A piece
// counts as taken once every listening page has run its listeners for it.
// `Events` offers emit(name, payload, taken) -> result, as fw::App does.
template <class Events>
Output page_output(const Events& app, std::uint32_t id) {
    return {
        [app, id](std::string text, std::function<void()> taken) {
            if (!app.emit("pty-data", fw::Json{{"data", std::move(text)}, {"id", id}}, taken)) taken();
        },
        [app, id] { (void)app.emit("pty-exit", fw::Json{{"id", id}}); },
    };
}

fw::Result<void> write_terminal(TerminalState& state, std::uint32_t id, std::string_view data);
fw::Result<void> resize_terminal(TerminalState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
// Removes the session and ends its program; nothing for an unknown id.
fw::Result<void> kill_terminal(TerminalState& state, std::uint32_t id);

// The shells a user can choose: `shell` (SHELL, else /bin/bash), then those
// listed in `shells_file`, each {"id", "name", "path"}.
fw::Json list_shells(const std::optional<std::string>& shell, const std::string& shells_file);
// pty_shells's answer: {"shells": ...} for this process's SHELL and
// /etc/shells.
fw::Json available_shells();

}  // namespace kolva::terminal
