// The terminal family's command rows: state, arguments, the guard, then the
// work, which takes the table's lock itself.
#include "terminal/family.hpp"
#include "common/guards.hpp"
#include "kolva/config.hpp"
#include "terminal/terminal.hpp"

namespace kolva::terminal {
namespace {

// Every argument is optional and goes on to spawn_terminal as it came, next to the defaults taken
// from the environment.
fw::Result<fw::Json> pty_spawn(fw::PageRequest& request) {
    FW_TRY(state, state_of<TerminalState>(request));
    auto args = request.args();
    FW_TRY(shell, args.opt<std::string>("shell"));
    FW_TRY(cwd, args.opt<std::string>("cwd"));
    FW_TRY(cols, args.opt<std::uint16_t>("cols"));
    FW_TRY(rows, args.opt<std::uint16_t>("rows"));
    FW_CHECK(require(kTerminalGuard));
    // The callback captures only the app, not the request, and receives the terminal's id as an
    // argument because the id is not known yet here.
    return spawn_terminal(*state, {shell, cwd, cols, rows}, Defaults::from_environment(),
                          [&app = request.app](std::uint32_t id) { return page_output(app, id); });
}

fw::Result<fw::Json> pty_write(fw::PageRequest& request) {
    FW_TRY(state, state_of<TerminalState>(request));
    auto args = request.args();
    FW_TRY(id, args.get<std::uint32_t>("id"));
    FW_TRY(data, args.get<std::string>("data"));
    FW_CHECK(require(kTerminalGuard));
    return null_answer(write_terminal(*state, id, data));
}

// Both sizes are required, unlike in pty_spawn, and are read as 16-bit values, the width of the
// fields in the winsize that the session fills.
fw::Result<fw::Json> pty_resize(fw::PageRequest& request) {
    FW_TRY(state, state_of<TerminalState>(request));
    auto args = request.args();
    FW_TRY(id, args.get<std::uint32_t>("id"));
    FW_TRY(cols, args.get<std::uint16_t>("cols"));
    FW_TRY(rows, args.get<std::uint16_t>("rows"));
    FW_CHECK(require(kTerminalGuard));
    return null_answer(resize_terminal(*state, id, cols, rows));
}

fw::Result<fw::Json> pty_kill(fw::PageRequest& request) {
    FW_TRY(state, state_of<TerminalState>(request));
    FW_TRY(id, request.args().get<std::uint32_t>("id"));
    FW_CHECK(require(kTerminalGuard));
    return null_answer(kill_terminal(*state, id));
}

// Needs no terminal, so it looks up no state and the guard is its only check.
fw::Result<fw::Json> pty_shells(fw::PageRequest&) {
    FW_CHECK(require(kTerminalGuard));
    return available_shells();
}

constexpr Command kCommands[] = {
    {"pty_kill", Runs::Main, pty_kill},
    {"pty_resize", Runs::Main, pty_resize},
    {"pty_shells", Runs::Main, pty_shells},
    {"pty_spawn", Runs::Main, pty_spawn},
    {"pty_write", Runs::Main, pty_write},
};

// Registers the shared state only where the guard passes. The four commands that work on terminals
// look this state up before anything else, so it has to be managed before they are called.
void manage(fw::App app) {
    if (check_guard(kTerminalGuard, config::kBuiltinStartAddress)) app.manage(std::make_shared<TerminalState>());
}

}  // namespace

const Family& family() {
    // Static, so the returned reference stays valid for the whole run.
    static constexpr Family family{"terminal", kCommands, manage};
    return family;
}

}  // namespace kolva::terminal
