// The PC optimizer: junk in the temporary, cache, log, thumbnail and browser
// cache folders, moved into a recycle folder on request, and the top-level
// folders with their sizes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/lock.hpp"
#include "fw/result.hpp"

namespace kolva::pc_optimizer {

// The optimizer's shared state: a lock that its commands' work holds for the
// whole run, reading nothing under it. No build registers it.
struct OptimizerState {
    fw::PoisonLock<std::monostate> lock{"busy"};
};

struct JunkSource {
    std::string folder;
    bool folders = false;   // its candidates are folders, else regular files
    std::string_view type;  // "temp", "cache", "log", "thumbnail", "browser_cache"
};

using Environment = std::function<const char*(const char* name)>;
// The sources that the environment names, in scanning order.
std::vector<JunkSource> junk_sources(const Environment& env);

// {"junk": [{"name", "size", "type"}...]}
fw::Json scan_junk(std::span<const JunkSource> sources);
// Moves every candidate of the user `owner` into `recycle_bin`, never over
// something already there: {"cleaned": [{"moved_to", "name"}...]}.
fw::Json clean_junk(std::span<const JunkSource> sources, const char* recycle_bin, uid_t owner);
// The folders directly under `root` with their own sizes: {"usage": [...]}.
fw::Json disk_usage(const std::string& root = "/");

// The commands' work, each under the optimizer's lock from its first step
// to its answer ("busy" once the lock is poisoned). The junk sources and the
// recycle folder come from `env`.
fw::Result<fw::Json> scan_junk(OptimizerState& state, const Environment& env);
fw::Result<fw::Json> clean_junk(OptimizerState& state, const Environment& env, uid_t owner);
fw::Result<fw::Json> disk_usage(OptimizerState& state);
fw::Result<fw::Json> list_services(OptimizerState& state);
fw::Result<fw::Json> list_startup(OptimizerState& state);

}  // namespace kolva::pc_optimizer
