// Start-up as the user sees it: the time from spawning a program to (a) the
// first paint of its splash window and (b) its main window shown with the
// panel page up, for the shell and for the raw WebKitGTK baseline of
// startup_baseline.cpp, which opens the same two windows. Both load the panel
// from a fake platform on https://app.kolva.io, so this runs inside
// tests/e2e/in-platform-namespace.sh and under a display. The runs alternate
// between the two programs after one unmeasured warm-up run of each; prints
// the medians and their ratios.
//
// Observed from outside, the programs unchanged:
// - splash painted: the X server has a viewable 640 x 400 window whose centre
//   pixel is not grey, that is neither the window's black background nor the
//   root window's pattern showing through, but the splash page's colours;
// - main shown: the panel page posts /report/shown in the first animation
//   frame after it became visible, and the fake platform notes its arrival.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "fake_platform.hpp"
#include "shell_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 7;
constexpr int kSplashWidth = 640, kSplashHeight = 400;
constexpr auto kWait = 30s;

constexpr const char* kPanelPage = R"(<!doctype html><html><head><meta charset=utf-8><title>bench panel</title></head>
<body style="margin:0;background:#1e6f50;color:#fff;font:48px sans-serif"><h1 style="padding:40px">kolva bench panel</h1>
<script>
let reported = false;
function reportShown() {
  if (reported || document.visibilityState !== 'visible') return;
  reported = true;
  requestAnimationFrame(() => fetch('/report/shown', {method: 'POST'}));
}
document.addEventListener('visibilitychange', reportShown);
reportShown();
</script></body></html>)";

enum class Splash { Absent, Unpainted, Painted };

// Viewable windows of the splash's size under `window`, the best state found.
Splash find_splash(Display* display, Window window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) return Splash::Absent;
    if (attrs.width == kSplashWidth && attrs.height == kSplashHeight) {
        XImage* image = XGetImage(display, window, kSplashWidth / 2, kSplashHeight / 2, 1, 1, AllPlanes, ZPixmap);
        if (!image) return Splash::Unpainted;
        unsigned long pixel = XGetPixel(image, 0, 0);
        auto channel = [&](unsigned long mask) { return (pixel & mask) / (mask & -mask); };
        bool grey = channel(image->red_mask) == channel(image->green_mask) &&
                    channel(image->green_mask) == channel(image->blue_mask);
        XDestroyImage(image);
        return grey ? Splash::Unpainted : Splash::Painted;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Splash best = Splash::Absent;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && best != Splash::Painted; ++i)
            best = std::max(best, find_splash(display, children[i]));
        if (children) XFree(children);
    }
    return best;
}

// The first time the panel reported that it is shown, since the last reset.
// Made before the platform that calls it, so that it outlives the server.
class ShownReports {
public:
    void listen(fake::FakePlatform& platform) {
        platform.route("/report/shown", [this](const fake::Request&) {
            std::lock_guard lock(mutex_);
            if (!shown_) shown_ = Clock::now();
            arrived_.notify_all();
            return fake::Response{.status = 204};
        });
    }
    void reset() {
        std::lock_guard lock(mutex_);
        shown_.reset();
    }
    std::optional<Clock::time_point> wait() {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kWait, [&] { return shown_.has_value(); });
        return shown_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Clock::time_point> shown_;
};

struct Program {
    const char* name;
    const char* path;
    std::vector<double> splash_ms, shown_ms;
};

double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

bool wait_until(const auto& done) {
    for (auto deadline = Clock::now() + kWait; !done(); std::this_thread::sleep_for(1ms))
        if (Clock::now() > deadline) return false;
    return true;
}

// One start of the program; false when a window did not show up in time.
bool run_once(Display* display, ShownReports& reports, Program& program, bool measure) {
    Window root = DefaultRootWindow(display);
    // The previous run's windows may still be on their way out.
    if (!wait_until([&] { return find_splash(display, root) == Splash::Absent; })) {
        std::fprintf(stderr, "an earlier splash window stays on the screen\n");
        return false;
    }
    reports.reset();
    // Shared sign-in off: its start-up hand-off waits on the keyring and the
    // platform's sign-in API, which is not what is measured here.
    auto start = Clock::now();
    e2e::ShellProcess process(program.path, {},
                              {{"KOLVA_SHARED_SIGNIN", "0"},
                               {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}});
    if (!wait_until([&] { return find_splash(display, root) == Splash::Painted; })) {
        std::fprintf(stderr, "%s: no splash painted; its stderr:\n%s", program.name, process.stderr_text().c_str());
        return false;
    }
    auto painted = Clock::now();
    auto shown = reports.wait();
    if (!shown) {
        std::fprintf(stderr, "%s: main window not shown; its stderr:\n%s", program.name, process.stderr_text().c_str());
        return false;
    }
    if (measure) {
        program.splash_ms.push_back(ms_since(start, painted));
        program.shown_ms.push_back(ms_since(start, *shown));
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int run_benchmark() {
    const char* ca = std::getenv("KOLVA_TEST_CA_DIR");
    if (!ca) {
        std::fprintf(stderr, "run through tests/e2e/in-platform-namespace.sh\n");
        return 2;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "needs a display\n");
        return 2;
    }
    ShownReports reports;
    fake::FakePlatform platform(
        {.port = 443, .cert_file = std::string(ca) + "/server.pem", .key_file = std::string(ca) + "/server.key"});
    platform.page("/app/photogrammetry", kPanelPage);
    reports.listen(platform);

    Program programs[] = {{"baseline", KOLVA_BASELINE_BINARY, {}, {}}, {"shell", KOLVA_SHELL_BINARY, {}, {}}};
    for (int run = 0; run <= kRuns; ++run)
        for (Program& program : programs)
            if (!run_once(display.get(), reports, program, run > 0)) return 1;

    const Program &base = programs[0], &shell = programs[1];
    std::printf("start-up, median of %d runs\n", kRuns);
    std::printf("%-22s %12s %12s %8s\n", "from spawn to", "baseline ms", "shell ms", "ratio");
    auto row = [](const char* name, double b, double s) { std::printf("%-22s %12.1f %12.1f %8.3f\n", name, b, s, s / b); };
    row("splash first paint", median(base.splash_ms), median(shell.splash_ms));
    row("main window shown", median(base.shown_ms), median(shell.shown_ms));
    return 0;
}

int main() {
    try {
        return run_benchmark();
    } catch (const std::exception& e) {  // the platform's port taken, a program that cannot start
        std::fprintf(stderr, "bench-startup: %s\n", e.what());
        return 1;
    }
}
