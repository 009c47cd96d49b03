// The gate and ready commands: only the panel's own page may call them.
// Showing the window is the framework's one window operation, so the gate
// bodies call it themselves.
#include "common/own_page.hpp"
#include "gate/family.hpp"
#include "gate/gate.hpp"

namespace kolva::gate {
namespace {

fw::Result<fw::Json> kolva_app_ready(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("ready: not the application's own page");
    mark_page_ready();
    return fw::Json(nullptr);
}

fw::Result<fw::Json> kolva_gate_open(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("gate: not the application's own page");
    return null_answer(request.window.show());
}

// The same command under its second name.
fw::Result<fw::Json> kolva_gate_show(fw::PageRequest& request) { return kolva_gate_open(request); }

constexpr Command kCommands[] = {
    {"kolva_app_ready", Runs::Main, kolva_app_ready},
    {"kolva_gate_open", Runs::Main, kolva_gate_open},
    {"kolva_gate_show", Runs::Main, kolva_gate_show},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"gate", kCommands};
    return family;
}

}  // namespace kolva::gate
