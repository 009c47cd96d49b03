// The PC optimizer's page commands: state, guard, then the work, which holds
// the optimizer's lock for the whole run.
#include "pc_optimizer/family.hpp"

#include <unistd.h>

#include <cstdlib>

#include "common/guards.hpp"
#include "pc_optimizer/optimizer.hpp"

namespace kolva::pc_optimizer {
namespace {

fw::Result<fw::Json> opt_clean(fw::PageRequest& request) {
    FW_TRY(state, state_of<OptimizerState>(request));
    FW_CHECK(require(kPcOptimizerGuard));
    return clean_junk(*state, std::getenv, geteuid());
}

fw::Result<fw::Json> opt_disk_usage(fw::PageRequest& request) {
    FW_TRY(state, state_of<OptimizerState>(request));
    FW_CHECK(require(kPcOptimizerGuard));
    return disk_usage(*state);
}

fw::Result<fw::Json> opt_scan_junk(fw::PageRequest& request) {
    FW_TRY(state, state_of<OptimizerState>(request));
    FW_CHECK(require(kPcOptimizerGuard));
    return scan_junk(*state, std::getenv);
}

fw::Result<fw::Json> opt_services(fw::PageRequest& request) {
    FW_TRY(state, state_of<OptimizerState>(request));
    FW_CHECK(require(kPcOptimizerGuard));
    return list_services(*state);
}

fw::Result<fw::Json> opt_startup(fw::PageRequest& request) {
    FW_TRY(state, state_of<OptimizerState>(request));
    FW_CHECK(require(kPcOptimizerGuard));
    return list_startup(*state);
}

constexpr Command kCommands[] = {
    {"opt_clean", Runs::Main, opt_clean},
    {"opt_disk_usage", Runs::Main, opt_disk_usage},
    {"opt_scan_junk", Runs::Main, opt_scan_junk},
    {"opt_services", Runs::Main, opt_services},
    {"opt_startup", Runs::Main, opt_startup},
};

}  // namespace

// No build registers OptimizerState, so the family has nothing to manage.
const Family& family() {
    static constexpr Family family{"pc_optimizer", kCommands};
    return family;
}

}  // namespace kolva::pc_optimizer
