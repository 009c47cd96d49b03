// The gate and ready commands: only the panel's own page may call them.
#include "common/own_page.hpp"
#include "gate/family.hpp"
#include "gate/gate.hpp"

namespace kolva::gate {

std::atomic<bool> page_ready{false};

namespace {

fw::Result<fw::Json> app_ready(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("ready: not the application's own page");
    page_ready.exchange(true);
    return fw::Json(nullptr);
}

fw::Result<fw::Json> show_own_window(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("gate: not the application's own page");
    if (auto shown = request.window.show(); !shown) return fw::fail(shown.error());
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"kolva_app_ready", Runs::Main, app_ready},
    {"kolva_gate_open", Runs::Main, show_own_window},
    {"kolva_gate_show", Runs::Main, show_own_window},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"gate", kCommands};
    return family;
}

}  // namespace kolva::gate
