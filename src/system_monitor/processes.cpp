#include "system_monitor/processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"
#include "system_monitor/monitor.hpp"

namespace kolva::system_monitor {
namespace {

constexpr std::string_view kPriorityFailed = "could not change the priority (more rights needed)";

std::string_view status_text(char state) {
    switch (state) {
        case 'R': return "running";
        case 'S':
        case 'I': return "sleeping";
        case 'T': return "stopped";
        case 'Z': return "zombie";
        case 'X': return "dead";
        default: return "other";
    }
}

// The short name, or the executable's file name when the kernel cut the
// name at 15 bytes and the file name carries it on.
std::string display_name(const Process& p) {
    std::string name = lossy_utf8(p.name);
    if (p.name.size() < 15 || !p.exe) return name;
    std::string_view exe = *p.exe;
    std::string file = lossy_utf8(exe.substr(exe.rfind('/') + 1));
    return !file.empty() && file.starts_with(name) ? file : name;
}

}  // namespace

Users read_users(const SystemRoot& root) {
    Users users;
    auto text = read_whole(root.path("/etc/passwd"));
    if (!text) return users;
    for (std::string_view line : split_lines(*text)) {
        auto f = fw::split_at(line, ':');
        if (f.size() < 4) continue;
        auto uid = parse_u32(f[2]);
        if (!uid || !parse_u32(f[3])) continue;
        users.emplace(*uid, lossy_utf8(f[0]));  // the first line of a uid names it
    }
    return users;
}

fw::Json process_record(const Process& p, const Users& users, std::size_t cpus) {
    std::string cmd;
    for (const auto& arg : p.cmd) {
        if (&arg != &p.cmd.front()) cmd += ' ';
        cmd += lossy_utf8(arg);
    }
    float cpu = p.cpu / float(cpus ? cpus : 1);
    fw::Json user = nullptr;
    if (p.uid) {
        if (auto it = users.find(*p.uid); it != users.end()) user = it->second;
    }
    return {{"cmd", std::move(cmd)},
            {"cpu", std::isfinite(cpu) ? fw::Json(cpu) : fw::Json(nullptr)},
            {"exe", p.exe ? fw::Json(lossy_utf8(*p.exe)) : fw::Json(nullptr)},
            {"mem", p.memory},
            {"name", display_name(p)},
            {"pid", p.pid},
            {"ppid", p.ppid ? fw::Json(*p.ppid) : fw::Json(nullptr)},
            {"read", saturating_sub(p.read, p.read_before)},
            {"run", p.run},
            {"start", p.start},
            {"status", status_text(p.state)},
            {"user", std::move(user)},
            {"vmem", p.virtual_memory},
            {"written", saturating_sub(p.written, p.written_before)}};
}

fw::Json list_processes(SystemInfo& system, pid_t self) {
    system.refresh_processes();
    Users users = read_users(system.root());
    fw::Json records = fw::Json::array();
    records.get_ref<fw::Json::array_t&>().reserve(system.processes().size());
    for (const Process& p : system.processes()) records.push_back(process_record(p, users, system.cpus().size()));
    return {{"processes", std::move(records)}, {"self", std::uint32_t(self)}};
}

fw::Result<fw::Json> list_processes(MonitorState& state, pid_t self) {
    return state.data.with([&](MonitorData& data) { return list_processes(data.system, self); });
}

Protected protected_pids(const SystemInfo& system, pid_t self) {
    Protected keep{std::uint32_t(self)};
    if (const Process* own = system.process(keep.self)) keep.parent = own->ppid;
    return keep;
}

std::vector<std::uint32_t> kill_list(const SystemInfo& system, std::uint32_t target, bool tree,
                                     const Protected& keep) {
    std::vector<std::uint32_t> list{target};
    if (!tree) return list;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
    for (const Process& p : system.processes())
        if (p.ppid) children[*p.ppid].push_back(p.pid);
    std::unordered_set<std::uint32_t> listed{target};
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto it = children.find(list[i]);
        if (it == children.end()) continue;
        for (std::uint32_t child : it->second)
            if (!keep(child) && listed.insert(child).second) list.push_back(child);
    }
    return list;
}

bool end_process(const Process& process) {
    // Only an id that can be a pid_t at all: a large one cast to -1 would mean
    // every process.
    if (process.pid == 0 || process.pid > std::uint32_t(INT_MAX)) return false;
    fw::Fd pidfd = open_pidfd(pid_t(process.pid));
    if (!pidfd) return false;
    // The pidfd holds whichever process has the pid now; it must be the one
    // the table read, not a later one that reused its pid.
    if (live_start_ticks(process.pid) != process.start_ticks) return false;
    return send_signal(pidfd.get(), SIGTERM) || send_signal(pidfd.get(), SIGKILL);
}

fw::Result<fw::Json> kill_processes(SystemInfo& system, pid_t self, std::uint32_t target, bool tree) {
    system.refresh_processes();
    Protected keep = protected_pids(system, self);
    if (keep(target)) return fw::fail(std::string(kCannotEnd));
    auto list = kill_list(system, target, tree, keep);
    std::int64_t ended = 0;
    for (auto pid = list.rbegin(); pid != list.rend(); ++pid) {
        if (const Process* p = system.process(*pid); p && end_process(*p)) ++ended;
    }
    return fw::Json{{"asked", std::uint64_t(list.size())}, {"ended", ended}};
}

fw::Result<fw::Json> kill_processes(MonitorState& state, pid_t self, std::uint32_t target, bool tree) {
    return state.data.with([&](MonitorData& data) { return kill_processes(data.system, self, target, tree); });
}

std::string_view nice_value(std::string_view level) {
    if (level == "low" || level == "efficiency") return "15";
    if (level == "below") return "5";
    if (level == "above") return "-5";
    if (level == "high") return "-10";
    return "0";
}

fw::Result<void> set_priority(std::uint32_t pid, std::string_view level, pid_t self, const Patience& patience) {
    if (pid < 5 || pid == std::uint32_t(self)) return fw::fail("not allowed");
    // No process has an id beyond pid_t's range; renice would read it as another.
    if (pid > std::uint32_t(INT_MAX)) return fw::fail(std::string(kPriorityFailed));
    auto done = run_and_wait({"renice", {"-n", std::string(nice_value(level)), "-p", std::to_string(pid)}, Stdio::Null,
                              {}, patience.timeout, patience.grace});
    if (!done || done->timed_out || done->status != 0) return fw::fail(std::string(kPriorityFailed));
    return {};
}

fw::Result<void> run_command_line(std::string_view command) {
    std::string_view trimmed = fw::trim_space(command);
    if (trimmed.empty()) return fw::fail("empty");
    return spawn_detached({"setsid", {"sh", "-c", std::string(trimmed)}, Stdio::Null});
}

std::vector<std::uint32_t> window_pids(std::string_view wmctrl_output) {
    std::vector<std::uint32_t> pids;
    for (std::string_view line : split_lines(wmctrl_output)) {
        auto f = fw::split_space(line);
        if (f.size() < 3) continue;
        auto pid = parse_u32(f[2]);
        if (pid && *pid != 0 && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
    }
    return pids;
}

fw::Json app_windows() { return fw::Json{{"pids", window_pids(run_and_capture("wmctrl", {"-lp"}))}}; }

}  // namespace kolva::system_monitor
