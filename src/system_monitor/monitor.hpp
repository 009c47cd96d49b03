// The system monitor's shared state and its snapshot of the machine: CPU,
// memory, disks, network interfaces with their rates, temperature sensors,
// load and operating-system facts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fw/lock.hpp"
#include "fw/result.hpp"
#include "system_monitor/gpu.hpp"
#include "system_monitor/system_info.hpp"

namespace kolva::system_monitor {

using MonotonicClock = std::chrono::steady_clock;

struct Disk {
    std::string name;   // the device, such as /dev/nvme0n1p2
    std::string mount;  // the mount point
    std::string fs;     // the file system's name, such as ext4
    std::string kind;   // "HDD", "SSD" or "Unknown(-1)"
    std::uint64_t total = 0, free = 0;  // bytes
    bool removable = false;
};

struct Counter {
    std::uint64_t current = 0, previous = 0;
};

struct Interface {
    Counter rx, tx;  // bytes received and transmitted
};

struct MonitorData {
    explicit MonitorData(const SystemRoot& root);

    SystemInfo system;
    // Both lists are fixed when the state is made.
    std::vector<Disk> disks;
    std::unordered_map<std::string, Interface> interfaces;
    MonotonicClock::time_point last_snapshot;
};

// Registered by the setup hook only in the system monitor's own build.
struct MonitorState {
    explicit MonitorState(SystemRoot root = SystemRoot("/")) : root(root), data("busy", root) {}

    const SystemRoot root;
    fw::PoisonLock<MonitorData> data;
    // The latest GPU sample, behind a lock of its own: the sampler thread
    // holds it too, and sysmon_gpus never takes the lock of `data`.
    const std::shared_ptr<GpuCache> gpus = std::make_shared<GpuCache>();
};

// The mounted block devices of /proc/mounts with their sizes.
std::vector<Disk> list_disks(const SystemRoot& root);
// Every interface of /sys/class/net with its first counter readings.
std::unordered_map<std::string, Interface> list_interfaces(const SystemRoot& root);

// Seconds between two snapshots, at least 0.001.
double snapshot_seconds(MonotonicClock::time_point from, MonotonicClock::time_point to);
// One interface's record: rates over `seconds`, totals, and whether it is virtual.
fw::Json network_record(const SystemRoot& root, const std::string& name, const Interface& counters,
                        double seconds);
// The temperature sensors of /sys/class/hwmon.
fw::Json temperature_records(const SystemRoot& root);
// The load averages of /proc/loadavg; [0, 0, 0] when unreadable.
fw::Json load_averages(const SystemRoot& root);
// Names, versions, kernel, host, uptime and boot time.
fw::Json os_record(const SystemRoot& root, std::optional<std::uint64_t> boot_time);

// The snapshot: refreshes CPUs, memory, counters and free space, and
// answers the whole record.
fw::Json system_snapshot(MonitorData& data);
// sysmon_snapshot: the snapshot under the monitor's lock, held for the whole
// of it.
fw::Result<fw::Json> system_snapshot(MonitorState& state);

}  // namespace kolva::system_monitor
