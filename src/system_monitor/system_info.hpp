// The machine's processors, memory and process table, read from /proc and
// /sys under a root folder. Each refresh reads only what it is asked for and
// keeps the rest from earlier refreshes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/handles.hpp"
#include "system_monitor/system_root.hpp"

namespace kolva::system_monitor {

struct Cpu {
    std::uint32_t index = 0;  // N of the kernel's cpuN
    std::string brand;        // the model name
    float usage = 0;          // percent busy since the previous refresh
    std::uint64_t mhz = 0;
    std::uint64_t busy = 0, total = 0;  // clock ticks at the last refresh
    bool frequency_driver = true;       // false once its frequency file was missing
    fw::Fd frequency_file;              // kept open, as reading it again is cheap
};

struct Memory {
    std::uint64_t total = 0, available = 0, swap_total = 0, swap_free = 0;  // bytes
};

// One process (or kernel thread) of the table; user-land threads are not
// entries of their own.
struct Process {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;  // none for the roots of the tree (parent 0)
    std::string name;                   // the kernel's short name, at most 15 bytes
    std::optional<std::string> exe;     // the executable's path, as bytes
    std::vector<std::string> cmd;       // the command line, as bytes
    char state = '?';                   // the kernel's state letter
    float cpu = 0;                      // percent of one logical CPU since the previous refresh
    std::uint64_t memory = 0;           // resident bytes
    std::uint64_t virtual_memory = 0;   // bytes
    std::uint64_t start = 0;            // seconds since the Unix epoch
    std::uint64_t run = 0;              // seconds
    std::optional<std::uint32_t> uid;   // the real user id
    std::uint64_t read = 0, written = 0;                // storage bytes, running totals
    std::uint64_t read_before = 0, written_before = 0;  // the totals of the previous refresh
    std::uint64_t start_ticks = 0;  // clock ticks after boot: with the pid, the process's identity
    std::uint64_t cpu_ticks = 0;    // user and system time
};

enum class ProcessFields {
    Usage,     // CPU, memory and I/O; the executable only where it is not known yet
    Everything,  // also the owner and the command line
};

class SystemInfo {
public:
    // Loads everything, then refreshes everything once more so that the first
    // usage figures have a baseline.
    explicit SystemInfo(SystemRoot root);

    // Usage and frequency of every CPU, and the boot time.
    void refresh_cpus();
    void refresh_memory();
    void refresh_processes(ProcessFields fields = ProcessFields::Usage);

    const std::vector<Cpu>& cpus() const { return cpus_; }
    float global_usage() const { return global_.usage; }
    // Distinct core and package pairs of /proc/cpuinfo as read at set-up;
    // none when it was unreadable.
    std::optional<std::uint64_t> physical_cores() const { return physical_; }
    std::optional<std::uint64_t> boot_time() const { return boot_time_; }
    const Memory& memory() const { return memory_; }
    // Ascending by pid.
    const std::vector<Process>& processes() const { return processes_; }
    const Process* process(std::uint32_t pid) const;
    const SystemRoot& root() const { return root_; }

private:
    using Clock = std::chrono::steady_clock;

    SystemRoot root_;
    std::vector<Cpu> cpus_;
    Cpu global_;
    std::optional<std::uint64_t> physical_;
    std::optional<std::uint64_t> boot_time_;
    Memory memory_;
    std::vector<Process> processes_;
    std::optional<Clock::time_point> processes_read_;
};

// A process's identity as the kernel has it now: its start in clock ticks
// after boot, from the real /proc whatever root the table was read from.
std::optional<std::uint64_t> live_start_ticks(std::uint32_t pid);

}  // namespace kolva::system_monitor
