#include "splash.hpp"

#include <chrono>
#include <cstdio>
#include <thread>


namespace kolva {

std::atomic<bool> page_ready{false};

void splash_closer_thread(fw::Window main_window, fw::App app) {
    using namespace std::chrono;
    auto started = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(1500));
    while (!page_ready.load() && steady_clock::now() - started < seconds(8))
        std::this_thread::sleep_for(milliseconds(100));
    auto elapsed = duration_cast<milliseconds>(steady_clock::now() - started).count();
    const char* reason = page_ready.load() ? "page ready" : "timeout";
    std::fprintf(stderr, "splash: closed after %lld ms (%s)\n", static_cast<long long>(elapsed), reason);
    std::fflush(stderr);
    (void)main_window.show();
    (void)main_window.set_focus();
    if (auto splash = app.window("splash")) (void)splash->close();
}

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

const Family& gate_family() {
    static constexpr Family family{"gate", kCommands};
    return family;
}

}  // namespace kolva
