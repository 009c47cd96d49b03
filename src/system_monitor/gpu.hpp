// Graphics processors: NVIDIA ones through nvidia-smi, every other display
// card through /sys/class/drm. Sampling runs outside programs, so it happens
// on a sampler thread of its own; the page command reads the latest sample.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "fw/lock.hpp"
#include "fw/result.hpp"
#include "system_monitor/system_root.hpp"

namespace kolva::system_monitor {

struct MonitorState;

// The latest sample, held by the monitor's state and by the sampler thread,
// which the first sysmon_gpus starts and which stores into it until the
// process ends.
struct GpuCache {
    std::once_flag sampler_started;
    // Empty until the sampler has started: a sample that ends before is dropped.
    fw::PoisonLock<std::optional<fw::Json>> sample{"busy"};
};

// The NVIDIA records of nvidia-smi's query output, in its line order.
fw::Json nvidia_records(std::string_view query_output);
// Adds each process's highest utilisation in nvidia-smi's pmon output to `procs`.
void add_process_utilisation(std::string_view pmon_output, fw::Json& procs);
// The display cards of /sys/class/drm but NVIDIA's, in the folder's order.
fw::Json display_cards(const SystemRoot& root);
// One sample: {"gpus", "procs", "t"}.
fw::Json list_gpus(const SystemRoot& root);

// sysmon_gpus: the latest sample of the state's machine, read from its cache
// alone. The first call starts the sampler and answers the seed
// {"gpus": [], "procs": {}}; fails only when the sampler thread cannot be
// started.
fw::Result<fw::Json> latest_gpu_sample(const MonitorState& state);

}  // namespace kolva::system_monitor
