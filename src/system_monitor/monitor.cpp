#include "system_monitor/monitor.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/system_listings.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"

namespace kolva::system_monitor {
namespace {

fw::Json float_or_null(double value) { return std::isfinite(value) ? fw::Json(value) : fw::Json(nullptr); }

// /proc/mounts writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescape_mount_field(std::string_view text) {
    auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The kernel's name of a device node: links such as /dev/mapper/root resolved.
std::string block_name(const SystemRoot& root, const std::string& device) {
    if (auto real = real_path(root.path(device))) return base_name(*real);
    return base_name(device);
}

std::string drive_kind(const SystemRoot& root, const std::string& block) {
    // A partition has no queue of its own: its disk's folder is its parent.
    std::string folder = root.path("/sys/class/block/" + block);
    auto rotational = read_trimmed(folder + "/queue/rotational");
    if (!rotational) rotational = read_trimmed(folder + "/../queue/rotational");
    if (rotational == "1") return "HDD";
    if (rotational == "0") return "SSD";
    return "Unknown(-1)";
}

// A device that one of the USB links of /dev/disk/by-id names.
bool removable(const SystemRoot& root, const std::string& block) {
    bool found = false;
    std::string folder = root.path("/dev/disk/by-id");
    for_each_entry(folder, [&](int, const std::string& name) {
        if (!found && name.starts_with("usb-")) {
            if (auto real = real_path(join_path(folder, name))) found = base_name(*real) == block;
        }
    });
    return found;
}

std::optional<struct statvfs> file_system_of(const std::string& path) {
    struct statvfs st;
    int rc;
    while ((rc = statvfs(path.c_str(), &st)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return std::nullopt;
    return st;
}

std::uint64_t free_bytes(const struct statvfs& st) { return saturating_mul(st.f_bsize, st.f_bavail); }

// The counters of the interface that has the name now: a descriptor kept
// from before would stay with a renamed or removed device. The folder is
// looked up once for both. A counter that cannot be read reads 0.
void read_counters(const SystemRoot& root, const std::string& name, Interface& counters) {
    const std::string path = root.path("/sys/class/net/" + name + "/statistics");
    const fw::Fd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    auto read = [&](const char* which, Counter& counter) {
        counter.previous = counter.current;
        counter.current =
            folder && read_file_at(folder.get(), which, text, 32) ? parse_u64(trim_kernel(text)).value_or(0) : 0;
    };
    read("rx_bytes", counters.rx);
    read("tx_bytes", counters.tx);
}

std::uint64_t rate(const Counter& counter, double seconds) {
    return saturating_u64(double(saturating_sub(counter.current, counter.previous)) / seconds);
}

// The value of the first line that begins with `key` and "=", double quotes removed.
std::optional<std::string> release_value(const std::optional<std::string>& text, std::string_view key) {
    auto value = text ? desktop_entry_value(*text, key) : std::nullopt;
    if (!value) return std::nullopt;
    std::string_view line = *value;
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    return lossy_utf8(line);
}

fw::Json text_or_null(const std::optional<std::string>& text) { return text ? fw::Json(*text) : fw::Json(nullptr); }

fw::Json utf8_or_null(std::string_view text) {
    return fw::valid_utf8(text) ? fw::Json(std::string(text)) : fw::Json(nullptr);
}

}  // namespace

std::vector<Disk> list_disks(const SystemRoot& root) {
    std::vector<Disk> disks;
    auto mounts = read_whole(root.path("/proc/mounts"));
    if (!mounts) return disks;
    for (std::string_view line : split_lines(*mounts)) {
        auto f = kernel_fields(line);
        // Block devices only: proc, sysfs, tmpfs, cgroups and the like have none.
        if (f.size() < 3 || !f[0].starts_with("/dev/")) continue;
        std::string device = unescape_mount_field(f[0]), mount = unescape_mount_field(f[1]);
        std::string block = block_name(root, device);
        Disk disk{lossy_utf8(device), lossy_utf8(mount), lossy_utf8(f[2]), drive_kind(root, block)};
        if (auto st = file_system_of(root.path(mount))) {
            disk.total = saturating_mul(st->f_frsize, st->f_blocks);
            disk.free = free_bytes(*st);
        }
        disk.removable = removable(root, block);
        disks.push_back(std::move(disk));
    }
    return disks;
}

std::unordered_map<std::string, Interface> list_interfaces(const SystemRoot& root) {
    std::unordered_map<std::string, Interface> out;
    for_each_entry(root.path("/sys/class/net"), [&](int, const std::string& name) {
        Interface& counters = out[name];
        read_counters(root, name, counters);
        counters.rx.previous = counters.rx.current;
        counters.tx.previous = counters.tx.current;
    });
    return out;
}

double snapshot_seconds(MonotonicClock::time_point from, MonotonicClock::time_point to) {
    double seconds = std::chrono::duration<double>(to - from).count();
    return seconds < 0.001 ? 0.001 : seconds;
}

fw::Json network_record(const SystemRoot& root, const std::string& name, const Interface& counters,
                        double seconds) {
    // Loopback, bridges and container links have no device; tunnels, point-to-point
    // and mobile links are real connections all the same.
    bool is_virtual = !exists(root.path("/sys/class/net/" + name + "/device"));
    if (is_virtual) {
        for (std::string_view prefix : {"wg", "tun", "ppp", "wwan"})
            if (name.starts_with(prefix)) is_virtual = false;
    }
    return {{"name", lossy_utf8(name)},
            {"rx_per_s", rate(counters.rx, seconds)},
            {"tx_per_s", rate(counters.tx, seconds)},
            {"rx_total", counters.rx.current},
            {"tx_total", counters.tx.current},
            {"virtual", is_virtual}};
}

fw::Json temperature_records(const SystemRoot& root) {
    fw::Json out = fw::Json::array();
    std::string hwmon = root.path("/sys/class/hwmon");
    for_each_entry(hwmon, [&](int, const std::string& entry) {
        std::string monitor = join_path(hwmon, entry);
        std::string chip = lossy_utf8(read_trimmed(monitor + "/name").value_or(""));
        auto model = read_trimmed(monitor + "/device/model");
        std::vector<std::uint32_t> sensors;
        for_each_entry(monitor, [&](int, const std::string& name) {
            if (name.starts_with("temp") && name.ends_with("_input")) {
                if (auto n = parse_u32(std::string_view(name).substr(4, name.size() - 10))) sensors.push_back(*n);
            }
        });
        std::sort(sensors.begin(), sensors.end());
        for (std::uint32_t n : sensors) {
            std::string sensor = monitor + "/temp" + std::to_string(n);
            auto degrees = [&](const char* suffix) -> fw::Json {
                auto text = read_trimmed(sensor + suffix);
                auto milli = text ? parse_number(*text) : std::nullopt;
                return milli ? float_or_null(double(float(*milli / 1000.0))) : fw::Json(nullptr);
            };
            auto label = read_trimmed(sensor + "_label");
            if (label && label->empty()) label.reset();
            std::string text = chip;
            if (label) text += " " + lossy_utf8(*label);
            if (model) text += " " + lossy_utf8(*model);
            // Both parts or neither: the sensor's number tells it apart.
            if (label.has_value() == model.has_value()) text += " temp" + std::to_string(n);
            out.push_back({{"label", text}, {"c", degrees("_input")}, {"critical", degrees("_crit")}});
        }
    });
    return out;
}

fw::Json load_averages(const SystemRoot& root) {
    if (auto text = read_file(root.path("/proc/loadavg"), 256)) {
        auto f = kernel_fields(*text);
        if (f.size() >= 3) {
            auto a = parse_number(f[0]), b = parse_number(f[1]), c = parse_number(f[2]);
            if (a && b && c) return {float_or_null(*a), float_or_null(*b), float_or_null(*c)};
        }
    }
    return {0.0, 0.0, 0.0};
}

fw::Json os_record(const SystemRoot& root, std::optional<std::uint64_t> boot_time) {
    auto os_release = read_whole(root.path("/etc/os-release"));
    auto lsb_release = read_whole(root.path("/etc/lsb-release"));
    auto name = release_value(os_release, "NAME");
    if (!name) name = release_value(lsb_release, "DISTRIB_ID");
    auto version = release_value(os_release, "VERSION_ID");
    if (!version) version = release_value(lsb_release, "DISTRIB_RELEASE");

    fw::Json kernel = nullptr, arch = nullptr, host = nullptr;
    struct utsname uts;
    if (uname(&uts) == 0) {
        kernel = lossy_utf8(uts.release);
        arch = utf8_or_null(uts.machine);
    }
    char host_name[HOST_NAME_MAX + 1] = {};
    if (gethostname(host_name, sizeof host_name) == 0) host = utf8_or_null(std::string_view(host_name, strnlen(host_name, sizeof host_name)));

    std::uint64_t uptime = 0;
    if (auto text = read_file(root.path("/proc/uptime"), 256)) {
        auto f = kernel_fields(*text);
        if (!f.empty()) uptime = saturating_u64(parse_number(f[0]).value_or(0));
    }
    return {{"name", text_or_null(name)},
            {"version", text_or_null(version)},
            {"long", "Linux " + version.value_or("") + " " + name.value_or("")},
            {"kernel", kernel},
            {"host", host},
            {"arch", arch},
            {"uptime", uptime},
            {"boot", boot_time.value_or(0)}};
}

MonitorData::MonitorData(const SystemRoot& root)
    : system(root), disks(list_disks(root)), interfaces(list_interfaces(root)), last_snapshot(MonotonicClock::now()) {}

fw::Json system_snapshot(MonitorData& data) {
    const SystemRoot& root = data.system.root();
    data.system.refresh_cpus();
    data.system.refresh_memory();
    auto now = MonotonicClock::now();
    double seconds = snapshot_seconds(data.last_snapshot, now);
    data.last_snapshot = now;
    for (auto& [name, counters] : data.interfaces) read_counters(root, name, counters);
    for (Disk& disk : data.disks) {
        if (auto st = file_system_of(root.path(disk.mount))) disk.free = free_bytes(*st);
    }

    const auto& cpus = data.system.cpus();
    fw::Json cores = fw::Json::array();
    std::uint64_t mhz_sum = 0;
    for (const Cpu& cpu : cpus) {
        cores.push_back({{"usage", float_or_null(cpu.usage)}, {"mhz", cpu.mhz}});
        mhz_sum += cpu.mhz;
    }
    fw::Json disks = fw::Json::array();
    for (const Disk& d : data.disks)
        disks.push_back({{"name", d.name}, {"mount", d.mount}, {"fs", d.fs}, {"kind", d.kind},
                         {"total", d.total}, {"free", d.free}, {"removable", d.removable}});
    fw::Json networks = fw::Json::array();
    for (const auto& [name, counters] : data.interfaces) networks.push_back(network_record(root, name, counters, seconds));
    fw::Json temps = temperature_records(root);
    fw::Json load = load_averages(root);

    auto physical = data.system.physical_cores();
    const Memory& memory = data.system.memory();
    return {
        {"cpu",
         {{"usage", float_or_null(data.system.global_usage())},
          {"brand", cpus.empty() ? std::string() : lossy_utf8(cpus.front().brand)},
          {"mhz", cpus.empty() ? 0 : mhz_sum / cpus.size()},
          {"cores", std::move(cores)},
          {"physical", physical ? fw::Json(*physical) : fw::Json(nullptr)},
          {"logical", cpus.size()}}},
        {"memory",
         {{"total", memory.total},
          {"available", memory.available},
          {"used", saturating_sub(memory.total, memory.available)},
          {"swap_total", memory.swap_total},
          {"swap_used", saturating_sub(memory.swap_total, memory.swap_free)}}},
        {"disks", std::move(disks)},
        {"networks", std::move(networks)},
        {"temps", std::move(temps)},
        {"load", std::move(load)},
        {"os", os_record(root, data.system.boot_time())},
        {"processes", data.system.processes().size()},
    };
}

fw::Result<fw::Json> system_snapshot(MonitorState& state) {
    return state.data.with([](MonitorData& data) { return system_snapshot(data); });
}

}  // namespace kolva::system_monitor
