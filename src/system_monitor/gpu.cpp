#include "system_monitor/gpu.hpp"

#include <pthread.h>

#include <cmath>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/text.hpp"
#include "system_monitor/monitor.hpp"

namespace kolva::system_monitor {
namespace {

using namespace std::chrono_literals;

constexpr double kMiB = 1048576.0;

fw::Json number_or(std::optional<double> value, fw::Json fallback) {
    if (!value) return fallback;
    return std::isfinite(*value) ? fw::Json(*value) : fw::Json(nullptr);
}

std::optional<double> file_number(const std::string& path) {
    auto text = read_file(path, 4096);
    return text ? parse_number(*text) : std::nullopt;
}

[[noreturn]] void gpu_sampler_loop(SystemRoot root, std::shared_ptr<GpuCache> cache) {
    for (;;) {
        fw::Json sample = list_gpus(root);
        // A sample that ends before the cache is seeded is dropped, and so is
        // every one after the lock was poisoned.
        (void)cache->sample.with([&](std::optional<fw::Json>& stored) {
            if (stored) *stored = std::move(sample);
        });
        std::this_thread::sleep_for(2500ms);
    }
}

}  // namespace

fw::Json nvidia_records(std::string_view query_output) {
    fw::Json out = fw::Json::array();
    for (std::string_view line : split_lines(query_output)) {
        std::vector<std::string_view> f = fw::split_at(line, ',');
        for (auto& field : f) field = fw::trim_space(field);
        if (f.size() < 8) continue;  // error messages and other lines
        auto at = [&](std::size_t number) { return number <= f.size() ? parse_number(f[number - 1]) : std::nullopt; };
        auto mib = [&](std::size_t number) { return at(number) ? std::optional(*at(number) * kMiB) : std::nullopt; };
        fw::Json util = number_or(at(3), 0.0);
        out.push_back({{"id", "nv" + lossy_utf8(f[0])},
                       {"vendor", "nvidia"},
                       {"name", lossy_utf8(f[1])},
                       {"util", util},
                       {"engines", {{"3D", util}, {"VideoEncode", number_or(at(9), 0.0)}, {"VideoDecode", number_or(at(10), 0.0)}}},
                       {"ded_used", number_or(mib(4), 0.0)},
                       {"ded_total", number_or(mib(5), 0.0)},
                       {"temp", number_or(at(6), nullptr)},
                       {"driver", lossy_utf8(f[6])},
                       {"location", lossy_utf8(f[7])}});
    }
    return out;
}

void add_process_utilisation(std::string_view pmon_output, fw::Json& procs) {
    for (std::string_view line : split_lines(pmon_output)) {
        if (line.starts_with('#')) continue;
        auto f = fw::split_space(line);
        if (f.size() < 4) continue;
        auto pid = parse_u32(f[1]);
        auto sm = parse_number(f[3]);
        if (!pid || !sm) continue;
        // A process on several processors shows its highest figure; not-a-number
        // and negative figures never lower it below 0.
        std::string key = std::to_string(*pid);
        double stored = procs.contains(key) ? procs[key].get<double>() : 0.0;
        procs[key] = std::max(stored, *sm);
    }
}

fw::Json display_cards(const SystemRoot& root) {
    fw::Json out = fw::Json::array();
    std::string drm = root.path("/sys/class/drm");
    for_each_entry(drm, [&](int, const std::string& entry) {
        std::string id = lossy_utf8(entry);
        // card0 and card1, not connectors (card0-DP-1) nor render nodes.
        if (!id.starts_with("card") || id.find('-') != std::string::npos) return;
        std::string device = join_path(drm, entry) + "/device";
        std::string vendor = lossy_utf8(read_trimmed(device + "/vendor").value_or(""));
        if (vendor == "0x10de") return;  // NVIDIA processors come from nvidia-smi alone
        std::string name = vendor == "0x1002" ? "AMD Radeon" : vendor == "0x8086" ? "Intel Graphics" : "GPU";
        fw::Json util = number_or(file_number(device + "/gpu_busy_percent"), nullptr);

        fw::Json temp = nullptr;
        std::optional<std::string> first_monitor;
        for_each_entry(device + "/hwmon", [&](int, const std::string& monitor) {
            if (!first_monitor) first_monitor = monitor;
        });
        if (first_monitor) {
            auto milli = file_number(device + "/hwmon/" + *first_monitor + "/temp1_input");
            temp = number_or(milli ? std::optional(*milli / 1000.0) : std::nullopt, nullptr);
        }
        fw::Json location = nullptr;
        if (auto real = real_path(device)) location = lossy_utf8(real->substr(real->rfind('/') + 1));

        out.push_back({{"id", id},
                       {"vendor", vendor},
                       {"name", name},
                       {"util", util},
                       {"engines", {{"3D", util}}},
                       {"ded_used", number_or(file_number(device + "/mem_info_vram_used"), nullptr)},
                       {"ded_total", number_or(file_number(device + "/mem_info_vram_total"), nullptr)},
                       {"temp", temp},
                       {"location", location}});
    });
    return out;
}

fw::Json list_gpus(const SystemRoot& root) {
    fw::Json gpus = nvidia_records(run_and_capture(
        "nvidia-smi",
        {"--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,driver_version,pci.bus_id,"
         "utilization.encoder,utilization.decoder",
         "--format=csv,noheader,nounits"}));
    fw::Json procs = fw::Json::object();
    if (!gpus.empty()) add_process_utilisation(run_and_capture("nvidia-smi", {"pmon", "-c", "1", "-s", "u"}), procs);
    for (auto& card : display_cards(root)) gpus.push_back(std::move(card));
    std::time_t now = std::time(nullptr);
    return {{"gpus", std::move(gpus)}, {"procs", std::move(procs)}, {"t", now > 0 ? std::uint64_t(now) : 0}};
}

fw::Result<fw::Json> latest_gpu_sample(const MonitorState& state) {
    GpuCache& cache = *state.gpus;
    try {
        std::call_once(cache.sampler_started, [&] {
            std::thread sampler(gpu_sampler_loop, state.root, state.gpus);
            pthread_setname_np(sampler.native_handle(), "gpu-sampler");
            sampler.detach();
            (void)cache.sample.with([](std::optional<fw::Json>& stored) {
                stored = fw::Json{{"gpus", fw::Json::array()}, {"procs", fw::Json::object()}};
            });
        });
    } catch (const std::system_error& e) {
        // No thread, no seed: the next call tries again.
        return fw::fail(fw::os_error(e.code().value()));
    }
    auto sample = cache.sample.with([](const std::optional<fw::Json>& stored) { return *stored; });
    if (!sample) return fw::Json{{"gpus", fw::Json::array()}};
    return sample;
}

}  // namespace kolva::system_monitor
