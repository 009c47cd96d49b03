#include "splash.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "gate/gate.hpp"

namespace kolva {

void splash_closer_thread(fw::Window main_window, fw::App app) {
    using namespace std::chrono;
    auto started = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(1500));
    while (!gate::page_ready.load() && steady_clock::now() - started < seconds(8))
        std::this_thread::sleep_for(milliseconds(100));
    auto elapsed = duration_cast<milliseconds>(steady_clock::now() - started).count();
    const char* reason = gate::page_ready.load() ? "page ready" : "timeout";
    std::fprintf(stderr, "splash: closed after %lld ms (%s)\n", static_cast<long long>(elapsed), reason);
    std::fflush(stderr);
    (void)main_window.show();
    (void)main_window.set_focus();
    if (auto splash = app.window("splash")) (void)splash->close();
}

}  // namespace kolva
