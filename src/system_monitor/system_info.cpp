#include "system_monitor/system_info.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "common/system_text.hpp"
#include "fw/handles.hpp"

namespace kolva::system_monitor {
namespace {

// The value after "key:" in a "key<blanks>: value" line of /proc/cpuinfo,
// /proc/meminfo or a process's status and io files.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !trim_kernel(line.substr(0, colon)).empty()) return std::nullopt;
    return trim_kernel(line.substr(colon + 1));
}

struct CpuTicks {
    std::uint64_t busy = 0, total = 0;
};

// user nice system idle iowait irq softirq steal (guest time is part of user).
CpuTicks ticks_of(const std::vector<std::string_view>& fields) {
    CpuTicks out;
    for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
        std::uint64_t value = parse_u64(fields[i]).value_or(0);
        out.total += value;
        if (i != 4 && i != 5) out.busy += value;
    }
    return out;
}

void advance(Cpu& cpu, CpuTicks now) {
    std::uint64_t total = saturating_sub(now.total, cpu.total);
    std::uint64_t busy = saturating_sub(now.busy, cpu.busy);
    cpu.usage = total ? float(double(std::min(busy, total)) / double(total) * 100.0) : 0.0f;
    cpu.busy = now.busy;
    cpu.total = now.total;
}

// The processor blocks of /proc/cpuinfo.
struct CpuInfo {
    struct Block {
        std::optional<std::uint32_t> processor;
        std::string model;
        std::optional<double> mhz;
    };
    std::vector<Block> blocks;
    std::uint64_t physical = 0;

    const Block* find(std::uint32_t index) const {
        for (const auto& b : blocks)
            if (b.processor == index) return &b;
        return nullptr;
    }
};

CpuInfo parse_cpuinfo(std::string_view text) {
    CpuInfo info;
    std::set<std::pair<std::string_view, std::string_view>> cores;
    std::optional<std::string_view> package, core;
    auto close_block = [&] {
        if (package || core) cores.emplace(package.value_or(""), core.value_or(""));
        package = core = std::nullopt;
    };
    bool open = false;
    for (std::string_view line : split_lines(text)) {
        if (trim_kernel(line).empty()) {
            close_block();
            open = false;
            continue;
        }
        if (!open) info.blocks.emplace_back(), open = true;
        auto& block = info.blocks.back();
        if (auto v = value_of(line, "processor")) block.processor = parse_u32(*v);
        else if (auto v = value_of(line, "model name")) block.model = std::string(*v);
        else if (auto v = value_of(line, "cpu MHz")) block.mhz = parse_number(*v);
        else if (auto v = value_of(line, "physical id")) package = *v;
        else if (auto v = value_of(line, "core id")) core = *v;
    }
    close_block();
    info.physical = cores.size();
    return info;
}

std::string cpu_file(const SystemRoot& root, std::uint32_t index, const char* name) {
    return root.path("/sys/devices/system/cpu/cpu" + std::to_string(index) + "/cpufreq/" + name);
}

// Parsed fields of /proc/<pid>/stat.
struct Stat {
    std::string_view name;
    char state = '?';
    std::uint32_t ppid = 0;
    std::uint64_t flags = 0, cpu_ticks = 0, start_ticks = 0, vsize = 0, rss_pages = 0;
};

// The kernel's flag of its own threads, which have no executable.
constexpr std::uint64_t kKernelThread = 0x00200000;

std::optional<Stat> parse_stat(std::string_view text) {
    // The name is between the first "(" and the last ")": it may hold either.
    std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Stat stat;
    stat.name = text.substr(open + 1, close - open - 1);
    auto f = kernel_fields(text.substr(close + 1));
    // f[0] is field 3 (the state) of the kernel's numbering.
    if (f.size() < 22 || f[0].size() != 1) return std::nullopt;
    auto field = [&](int number) { return parse_u64(f[std::size_t(number - 3)]).value_or(0); };
    stat.state = f[0][0];
    stat.ppid = std::uint32_t(field(4));
    stat.flags = field(9);
    stat.cpu_ticks = field(14) + field(15);
    stat.start_ticks = field(22);
    stat.vsize = field(23);
    stat.rss_pages = field(24);
    return stat;
}

std::optional<std::string> read_link_at(int dir, const char* name) {
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir, name, target, sizeof target);
    if (n <= 0) return std::nullopt;
    return std::string(target, std::size_t(n));
}

std::vector<std::uint32_t> list_pids(const std::string& proc) {
    std::vector<std::uint32_t> pids;
    for_each_entry(proc, [&](int, const std::string& name) {
        if (auto pid = parse_u64(name); pid && *pid > 0 && *pid <= 0x7fffffff) pids.push_back(std::uint32_t(*pid));
    });
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

SystemInfo::SystemInfo(SystemRoot root) : root_(std::move(root)) {
    if (auto stat = read_whole(root_.path("/proc/stat"))) {
        for (std::string_view line : split_lines(*stat)) {
            if (!line.starts_with("cpu") || line.starts_with("cpu ")) continue;
            auto fields = kernel_fields(line);
            if (auto index = parse_u32(fields[0].substr(3))) cpus_.push_back(Cpu{*index});
        }
    }
    // /proc/cpuinfo is read once: the kernel formats it afresh for every read,
    // which costs more than the whole rest of a snapshot on a machine with
    // many CPUs. Its frequencies serve where the kernel has no frequency driver.
    if (auto text = read_whole(root_.path("/proc/cpuinfo"))) {
        CpuInfo info = parse_cpuinfo(*text);
        physical_ = info.physical;
        for (Cpu& cpu : cpus_) {
            if (const auto* block = info.find(cpu.index)) {
                cpu.brand = block->model;
                cpu.mhz = block->mhz ? saturating_u64(*block->mhz) : 0;
            }
        }
    }
    for (int round = 0; round < 2; ++round) {
        refresh_cpus();
        refresh_memory();
        refresh_processes(ProcessFields::Everything);
    }
}

void SystemInfo::refresh_cpus() {
    boot_time_.reset();
    if (auto stat = read_whole(root_.path("/proc/stat"))) {
        for (std::string_view line : split_lines(*stat)) {
            auto fields = kernel_fields(line);
            if (fields.empty()) continue;
            if (fields[0] == "cpu") {
                advance(global_, ticks_of(fields));
            } else if (fields[0].starts_with("cpu")) {
                auto index = parse_u32(fields[0].substr(3));
                for (Cpu& cpu : cpus_)
                    if (index == cpu.index) advance(cpu, ticks_of(fields));
            } else if (fields[0] == "btime" && fields.size() > 1) {
                boot_time_ = parse_u64(fields[1]);
            }
        }
    }

    std::string buffer;
    for (Cpu& cpu : cpus_) {
        // The frequency driver's figure (kHz). Without a driver the figure
        // stays, and the CPU is not asked again.
        if (!cpu.frequency_driver) continue;
        cpu.frequency_driver = read_kept_file(cpu_file(root_, cpu.index, "scaling_cur_freq"), cpu.frequency_file, buffer, 64);
        if (auto khz = parse_u64(trim_kernel(buffer)); cpu.frequency_driver && khz) cpu.mhz = *khz / 1000;
    }
}

void SystemInfo::refresh_memory() {
    memory_ = {};
    auto text = read_whole(root_.path("/proc/meminfo"));
    if (!text) return;
    auto bytes = [](std::string_view value) {
        auto f = kernel_fields(value);
        return f.empty() ? 0 : saturating_mul(parse_u64(f[0]).value_or(0), 1024);
    };
    for (std::string_view line : split_lines(*text)) {
        if (auto v = value_of(line, "MemTotal")) memory_.total = bytes(*v);
        else if (auto v = value_of(line, "MemAvailable")) memory_.available = bytes(*v);
        else if (auto v = value_of(line, "SwapTotal")) memory_.swap_total = bytes(*v);
        else if (auto v = value_of(line, "SwapFree")) memory_.swap_free = bytes(*v);
    }
}

void SystemInfo::refresh_processes(ProcessFields fields) {
    fw::Fd proc(open(root_.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return;
    const bool everything = fields == ProcessFields::Everything;
    const double hz = double(sysconf(_SC_CLK_TCK));
    const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const auto now = Clock::now();
    const double elapsed = processes_read_ ? std::chrono::duration<double>(now - *processes_read_).count() : 0.0;
    processes_read_ = now;

    std::string buffer;
    double uptime = 0;
    if (read_file_at(proc.get(), "uptime", buffer, 256)) {
        auto f = kernel_fields(buffer);
        if (!f.empty()) uptime = parse_number(f[0]).value_or(0);
    }
    const std::uint64_t boot = boot_time_.value_or(0);

    std::vector<Process> old = std::exchange(processes_, {});
    auto previous = old.begin();
    std::vector<std::uint32_t> pids = list_pids(root_.path("/proc"));
    processes_.reserve(pids.size());
    char name[40];
    for (std::uint32_t pid : pids) {
        std::snprintf(name, sizeof name, "%u/stat", pid);
        if (!read_file_at(proc.get(), name, buffer, 4096)) continue;  // ended meanwhile
        auto stat = parse_stat(buffer);
        if (!stat) continue;
        while (previous != old.end() && previous->pid < pid) ++previous;
        // A pid with another start time is another process.
        bool known = previous != old.end() && previous->pid == pid && previous->start_ticks == stat->start_ticks;
        Process p = known ? std::move(*previous) : Process{};
        p.pid = pid;
        p.ppid = stat->ppid ? std::optional(stat->ppid) : std::nullopt;
        p.name = std::string(stat->name);
        p.state = stat->state;
        p.cpu = known && elapsed > 0 ? float(double(saturating_sub(stat->cpu_ticks, p.cpu_ticks)) / hz / elapsed * 100.0)
                                     : 0.0f;
        p.cpu_ticks = stat->cpu_ticks;
        p.start_ticks = stat->start_ticks;
        p.memory = saturating_mul(stat->rss_pages, page);
        p.virtual_memory = stat->vsize;
        std::uint64_t started = std::uint64_t(double(stat->start_ticks) / hz);
        p.start = boot + started;
        p.run = saturating_u64(uptime - double(started));

        p.read_before = p.read;
        p.written_before = p.written;
        std::snprintf(name, sizeof name, "%u/io", pid);
        if (read_file_at(proc.get(), name, buffer, 1024)) {
            for (std::string_view line : split_lines(buffer)) {
                if (auto v = value_of(line, "read_bytes")) p.read = parse_u64(*v).value_or(0);
                else if (auto v = value_of(line, "write_bytes")) p.written = parse_u64(*v).value_or(0);
            }
        }
        if ((!p.exe || everything) && !(stat->flags & kKernelThread)) {
            std::snprintf(name, sizeof name, "%u/exe", pid);
            p.exe = read_link_at(proc.get(), name);
        }
        if (everything) {
            std::snprintf(name, sizeof name, "%u/status", pid);
            p.uid.reset();
            if (read_file_at(proc.get(), name, buffer, 16384)) {
                for (std::string_view line : split_lines(buffer)) {
                    if (auto v = value_of(line, "Uid")) {
                        auto ids = kernel_fields(*v);
                        if (!ids.empty()) p.uid = parse_u32(ids[0]);
                        break;
                    }
                }
            }
            std::snprintf(name, sizeof name, "%u/cmdline", pid);
            p.cmd.clear();
            if (read_whole_at(proc.get(), name, buffer)) {
                std::string_view rest(buffer);
                while (!rest.empty()) {
                    std::size_t end = rest.find('\0');
                    p.cmd.emplace_back(rest.substr(0, end));
                    if (end == std::string_view::npos) break;
                    rest.remove_prefix(end + 1);
                }
            }
        }
        processes_.push_back(std::move(p));
    }
}

const Process* SystemInfo::process(std::uint32_t pid) const {
    auto it = std::lower_bound(processes_.begin(), processes_.end(), pid,
                               [](const Process& p, std::uint32_t id) { return p.pid < id; });
    return it != processes_.end() && it->pid == pid ? &*it : nullptr;
}

std::optional<std::uint64_t> live_start_ticks(std::uint32_t pid) {
    std::string text;
    if (!read_file_at(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str(), text, 4096)) return std::nullopt;
    auto stat = parse_stat(text);
    if (!stat) return std::nullopt;
    return stat->start_ticks;
}

}  // namespace kolva::system_monitor
