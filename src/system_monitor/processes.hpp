// Processes: the listing, ending a process or a tree of them, priorities,
// starting a command line, and the processes that own application windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/process.hpp"
#include "fw/result.hpp"
#include "system_monitor/system_info.hpp"

namespace kolva::system_monitor {

struct MonitorState;

// uid -> the first name /etc/passwd gives it.
using Users = std::unordered_map<std::uint32_t, std::string>;
Users read_users(const SystemRoot& root);

// The listing's record of one process; `cpus` is the count of logical CPUs.
fw::Json process_record(const Process& process, const Users& users, std::size_t cpus);
// {"processes", "self"} after a refresh of the table.
fw::Json list_processes(SystemInfo& system, pid_t self);
// sysmon_processes: the same under the monitor's lock, from before the
// refresh until the answer is made.
fw::Result<fw::Json> list_processes(MonitorState& state, pid_t self);

// The shell, its parent and the lowest pids, which are never ended.
struct Protected {
    std::uint32_t self = 0;
    std::optional<std::uint32_t> parent;
    bool operator()(std::uint32_t pid) const { return pid < 5 || pid == self || pid == parent; }
};
Protected protected_pids(const SystemInfo& system, pid_t self);

// The processes to end: the target, and with `tree` its descendants breadth
// first, siblings in the table's order; protected processes are never added,
// so nothing below them is reached either.
std::vector<std::uint32_t> kill_list(const SystemInfo& system, std::uint32_t target, bool tree,
                                     const Protected& keep);
// SIGTERM, or SIGKILL when that fails, through a pidfd of the table's process:
// false when it is no longer the process the table read.
bool end_process(const Process& process);

inline constexpr std::string_view kCannotEnd = "this process cannot be ended";
// Ends the target, or its tree, after a refresh of the table: {"asked", "ended"}.
fw::Result<fw::Json> kill_processes(SystemInfo& system, pid_t self, std::uint32_t target, bool tree);
// sysmon_kill: the same under the monitor's lock, from before the refresh
// until the answer is made.
fw::Result<fw::Json> kill_processes(MonitorState& state, pid_t self, std::uint32_t target, bool tree);

// renice's nice value for a priority level.
std::string_view nice_value(std::string_view level);
// How long renice may take before it is ended, gently (it changes a
// process), and counted as failed.
inline constexpr Patience kRenicePatience{std::chrono::seconds(10)};
// sysmon_priority's work after the guard.
fw::Result<void> set_priority(std::uint32_t pid, std::string_view level, pid_t self,
                              const Patience& patience = kRenicePatience);

// sysmon_run's work after the guard: the trimmed command line in a new
// session, not waited for.
fw::Result<void> run_command_line(std::string_view command);

// The pids of wmctrl -lp's windows, each once, in first appearance.
std::vector<std::uint32_t> window_pids(std::string_view wmctrl_output);
// sysmon_app_windows's work after the guard: {"pids": ...} of the windows
// that wmctrl lists now (none when it cannot run).
fw::Json app_windows();

}  // namespace kolva::system_monitor
