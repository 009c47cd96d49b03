// The PC optimizer's page commands: state, guard, the optimizer lock for the
// whole run, then the work.
#include "pc_optimizer/family.hpp"
#include <unistd.h>

#include <cstdlib>

#include "common/family.hpp"
#include "common/guards.hpp"
#include "common/system_listings.hpp"
#include "pc_optimizer/optimizer.hpp"

namespace kolva {
namespace {

using optimizer::OptimizerState;

// Runs `work` under the optimizer lock, after the state lookup and the guard.
template <class Work>
fw::Result<fw::Json> locked(const fw::PageRequest& request, Work work) {
    FW_TRY(state, request.app.state<OptimizerState>("state", request.command));
    FW_CHECK(require(kPcOptimizerGuard));
    FW_TRY(held, state->lock.lock());
    return work();
}

std::vector<optimizer::JunkSource> sources() { return optimizer::junk_sources(std::getenv); }

fw::Result<fw::Json> scan_junk(fw::PageRequest& request) {
    return locked(request, [] { return optimizer::scan_junk(sources()); });
}

fw::Result<fw::Json> clean(fw::PageRequest& request) {
    return locked(request, [] { return optimizer::clean_junk(sources(), std::getenv("RECYCLE_BIN"), geteuid()); });
}

fw::Result<fw::Json> disk_usage(fw::PageRequest& request) {
    return locked(request, [] { return optimizer::disk_usage(); });
}

fw::Result<fw::Json> services(fw::PageRequest& request) { return locked(request, list_services); }

fw::Result<fw::Json> startup(fw::PageRequest& request) { return locked(request, list_startup); }

constexpr Command kCommands[] = {
    {"opt_clean", Runs::Main, clean},
    {"opt_disk_usage", Runs::Main, disk_usage},
    {"opt_scan_junk", Runs::Main, scan_junk},
    {"opt_services", Runs::Main, services},
    {"opt_startup", Runs::Main, startup},
};

}  // namespace

namespace pc_optimizer {

// No build registers OptimizerState, so the family has nothing to manage.
const Family& family() {
    static constexpr Family family{"pc_optimizer", kCommands};
    return family;
}

}  // namespace pc_optimizer

}  // namespace kolva
