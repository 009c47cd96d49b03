// The system monitor's page commands. Each body runs the dispatcher's order:
// state, arguments, guard, then the work, which takes the monitor's lock
// where it needs it.
#include "system_monitor/family.hpp"

#include <unistd.h>

#include "common/guards.hpp"
#include "common/system_listings.hpp"
#include "kolva/config.hpp"
#include "system_monitor/gpu.hpp"
#include "system_monitor/monitor.hpp"
#include "system_monitor/processes.hpp"

namespace kolva::system_monitor {
namespace {

fw::Result<fw::Json> sysmon_app_windows(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return app_windows();
}

fw::Result<fw::Json> sysmon_gpus(fw::PageRequest& request) {
    FW_TRY(state, state_of<MonitorState>(request));
    FW_CHECK(require(kSystemMonitorGuard));
    return latest_gpu_sample(*state);
}

fw::Result<fw::Json> sysmon_kill(fw::PageRequest& request) {
    FW_TRY(state, state_of<MonitorState>(request));
    auto args = request.args();
    FW_TRY(pid, args.get<std::uint32_t>("pid"));
    FW_TRY(tree, args.opt_bool("tree"));
    FW_CHECK(require(kSystemMonitorGuard));
    return kill_processes(*state, getpid(), pid, tree);
}

fw::Result<fw::Json> sysmon_priority(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(pid, args.get<std::uint32_t>("pid"));
    FW_TRY(level, args.get<std::string>("level"));
    FW_CHECK(require(kSystemMonitorGuard));
    return null_answer(set_priority(pid, level, getpid()));
}

fw::Result<fw::Json> sysmon_processes(fw::PageRequest& request) {
    FW_TRY(state, state_of<MonitorState>(request));
    FW_CHECK(require(kSystemMonitorGuard));
    return list_processes(*state, getpid());
}

fw::Result<fw::Json> sysmon_run(fw::PageRequest& request) {
    FW_TRY(cmd, request.args().get<std::string>("cmd"));
    FW_CHECK(require(kSystemMonitorGuard));
    return null_answer(run_command_line(cmd));
}

fw::Result<fw::Json> sysmon_services(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return list_services();
}

fw::Result<fw::Json> sysmon_snapshot(fw::PageRequest& request) {
    FW_TRY(state, state_of<MonitorState>(request));
    FW_CHECK(require(kSystemMonitorGuard));
    return system_snapshot(*state);
}

fw::Result<fw::Json> sysmon_startup(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return list_startup();
}

constexpr Command kCommands[] = {
    {"sysmon_app_windows", Runs::Main, sysmon_app_windows},
    {"sysmon_gpus", Runs::Main, sysmon_gpus},
    {"sysmon_kill", Runs::Main, sysmon_kill},
    {"sysmon_priority", Runs::Main, sysmon_priority},
    {"sysmon_processes", Runs::Main, sysmon_processes},
    {"sysmon_run", Runs::Main, sysmon_run},
    {"sysmon_services", Runs::Main, sysmon_services},
    {"sysmon_snapshot", Runs::Main, sysmon_snapshot},
    {"sysmon_startup", Runs::Main, sysmon_startup},
};

// Only the system monitor's own build has the state; a state registered
// before (by a test) is kept, so none is made for nothing.
void manage(fw::App app) {
    if (app.try_state<MonitorState>() || !check_guard(kSystemMonitorGuard, config::kBuiltinStartAddress)) return;
    app.manage(std::make_shared<MonitorState>());
}

}  // namespace

const Family& family() {
    static constexpr Family family{"system_monitor", kCommands, manage};
    return family;
}

}  // namespace kolva::system_monitor
