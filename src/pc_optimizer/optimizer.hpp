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

namespace kolva::optimizer {

// The optimizer's shared state: a lock that its commands hold for their whole
// run. No build registers it.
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

}  // namespace kolva::optimizer
