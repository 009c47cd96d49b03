// The window commands over the work in window.cpp. None of them asks whether
// the caller is the application's own page.
#include "window/family.hpp"
#include "window/window.hpp"

namespace kolva::window {
namespace {

fw::Result<fw::Json> kolva_window_ctl(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(op, args.get<std::string>("op"));
    FW_TRY(width, args.opt_number("width"));
    FW_TRY(height, args.opt_number("height"));
    return null_answer(control_window(request.window, op, width, height));
}

fw::Result<fw::Json> kolva_open_window(fw::PageRequest& request) {
    fw::App app = request.app;
    auto args = request.args();
    FW_TRY(url, args.get<std::string>("url"));
    FW_TRY(width, args.opt_number("width"));
    FW_TRY(height, args.opt_number("height"));
    FW_TRY(label, args.opt<std::string>("label"));
    FW_TRY(title, args.opt<std::string>("title"));
    const AppWindows windows{[&app](std::string_view name) { return app.window(name); },
                             [&app](fw::WindowSpec spec) { return app.create_window(std::move(spec)); }};
    return null_answer(open_window({url, width, height, label, title}, windows));
}

fw::Result<fw::Json> kolva_open_app_window(fw::PageRequest& request) {
    FW_TRY(url, request.args().get<std::string>("url"));
    return null_answer(open_app_window(url));
}

constexpr Command kCommands[] = {
    {"kolva_open_app_window", Runs::Main, kolva_open_app_window},
    {"kolva_open_window", Runs::Task, kolva_open_window},
    {"kolva_window_ctl", Runs::Task, kolva_window_ctl},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"window", kCommands};
    return family;
}

}  // namespace kolva::window
