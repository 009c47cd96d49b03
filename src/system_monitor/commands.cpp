// The system monitor's page commands. Each body runs the dispatcher's order:
// state, arguments, guard, lock, then the work.
#include "system_monitor/family.hpp"
#include <unistd.h>

#include "common/family.hpp"
#include "common/guards.hpp"
#include "common/process.hpp"
#include "common/system_listings.hpp"
#include "kolva/config.hpp"
#include "system_monitor/gpu.hpp"
#include "system_monitor/monitor.hpp"
#include "system_monitor/processes.hpp"

namespace kolva {
namespace {

using sysmon::MonitorState;

fw::Result<std::shared_ptr<MonitorState>> monitor_state(const fw::PageRequest& request) {
    return request.app.state<MonitorState>("state", request.command);
}

fw::Result<fw::Json> null_or(fw::Result<void> done) {
    if (!done) return fw::fail(done.error());
    return fw::Json(nullptr);
}

fw::Result<fw::Json> snapshot(fw::PageRequest& request) {
    FW_TRY(state, monitor_state(request));
    FW_CHECK(require(kSystemMonitorGuard));
    FW_TRY(data, state->data.lock());
    return sysmon::system_snapshot(*data);
}

// Reads nothing of the monitor's data, so its lock is not taken.
fw::Result<fw::Json> gpus(fw::PageRequest& request) {
    FW_TRY(state, monitor_state(request));
    FW_CHECK(require(kSystemMonitorGuard));
    return sysmon::latest_gpu_sample(state->root);
}

fw::Result<fw::Json> processes(fw::PageRequest& request) {
    FW_TRY(state, monitor_state(request));
    FW_CHECK(require(kSystemMonitorGuard));
    FW_TRY(data, state->data.lock());
    return sysmon::list_processes(data->system, getpid());
}

fw::Result<fw::Json> kill(fw::PageRequest& request) {
    FW_TRY(state, monitor_state(request));
    auto args = request.args();
    FW_TRY(pid, args.get<std::uint32_t>("pid"));
    FW_TRY(tree, args.opt_bool("tree"));
    FW_CHECK(require(kSystemMonitorGuard));
    pid_t self = getpid();
    FW_TRY(data, state->data.lock());
    return sysmon::kill_processes(data->system, self, pid, tree);
}

fw::Result<fw::Json> priority(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(pid, args.get<std::uint32_t>("pid"));
    FW_TRY(level, args.get<std::string>("level"));
    FW_CHECK(require(kSystemMonitorGuard));
    return null_or(sysmon::set_priority(pid, level, getpid()));
}

fw::Result<fw::Json> run(fw::PageRequest& request) {
    FW_TRY(cmd, request.args().get<std::string>("cmd"));
    FW_CHECK(require(kSystemMonitorGuard));
    return null_or(sysmon::run_command_line(cmd));
}

fw::Result<fw::Json> app_windows(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return fw::Json{{"pids", sysmon::window_pids(run_and_capture("wmctrl", {"-lp"}))}};
}

fw::Result<fw::Json> services(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return list_services();
}

fw::Result<fw::Json> startup(fw::PageRequest&) {
    FW_CHECK(require(kSystemMonitorGuard));
    return list_startup();
}

constexpr Command kCommands[] = {
    {"sysmon_app_windows", Runs::Main, app_windows},
    {"sysmon_gpus", Runs::Main, gpus},
    {"sysmon_kill", Runs::Main, kill},
    {"sysmon_priority", Runs::Main, priority},
    {"sysmon_processes", Runs::Main, processes},
    {"sysmon_run", Runs::Main, run},
    {"sysmon_services", Runs::Main, services},
    {"sysmon_snapshot", Runs::Main, snapshot},
    {"sysmon_startup", Runs::Main, startup},
};

// Only the system monitor's own build has the state; a state registered
// before (by a test) is kept, so none is made for nothing.
void manage(fw::App app) {
    if (app.try_state<MonitorState>() || !check_guard(kSystemMonitorGuard, config::kBuiltinStartAddress)) return;
    app.manage(std::make_shared<MonitorState>());
}

}  // namespace

namespace system_monitor {

const Family& family() {
    static constexpr Family family{"system_monitor", kCommands, manage};
    return family;
}

}  // namespace system_monitor

}  // namespace kolva
