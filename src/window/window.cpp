#include "window/family.hpp"
#include "window/window.hpp"

#include <algorithm>
#include <filesystem>

#include "common/process.hpp"
#include "common/script_value.hpp"
#include "fw/url.hpp"
#include "kolva/config.hpp"
#include "kolva/page_scripts.hpp"

namespace kolva {
namespace {

// The platform's name in Persian script.
constexpr std::string_view kDefaultWindowTitle = "\u06A9\u0648\u0644\u0648\u0627";

struct Bounds {
    double fallback, low, high;
    double operator()(std::optional<double> given) const { return std::clamp(given.value_or(fallback), low, high); }
};

struct AddressTexts {
    std::string_view no_panel, bad, foreign;
};

// A page may only name https addresses on the built-in start address's host.
fw::Result<fw::Url> panel_host_address(std::string_view url, const AddressTexts& texts) {
    auto panel = fw::parse_url(config::kBuiltinStartAddress);
    if (!panel) return fw::fail(std::string(texts.no_panel));
    auto parsed = fw::parse_url(url);
    if (!parsed) return fw::fail(std::string(texts.bad));
    if (parsed->scheme != "https" || parsed->host != panel->host) return fw::fail(std::string(texts.foreign));
    return *parsed;
}

fw::Result<fw::Json> null_or(fw::Result<void> done) {
    if (!done) return fw::fail(done.error());
    return fw::Json(nullptr);
}

fw::Result<fw::Json> window_ctl(fw::PageRequest& request) {
    const fw::Window& window = request.window;
    auto args = request.args();
    FW_TRY(op, args.get<std::string>("op"));
    FW_TRY(width, args.opt_number("width"));
    FW_TRY(height, args.opt_number("height"));
    const std::string& o = op;
    if (o == "size") {
        double w = Bounds{1280, 320, 7680}(width), h = Bounds{800, 240, 4320}(height);
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        FW_CHECK(window.set_size(w, h));
        (void)window.center();
        return fw::Json(nullptr);
    }
    if (o == "front") {
        (void)window.show();
        return null_or(window.set_focus());
    }
    if (o == "close") return null_or(window.close());
    if (o == "ontop") return null_or(window.set_always_on_top(true));
    if (o == "notontop") return null_or(window.set_always_on_top(false));
    if (o == "framed") return null_or(window.set_decorations(true));
    if (o == "frameless") return null_or(window.set_decorations(false));
    if (o == "maximize") return null_or(window.maximize());
    if (o == "minimize") return null_or(window.minimize());
    if (o == "fullscreen") return null_or(window.set_fullscreen(true));
    return fw::fail("kolva_window_ctl: unknown op");
}

fw::Result<fw::Json> open_window(fw::PageRequest& request) {
    fw::App app = request.app;
    auto args = request.args();
    FW_TRY(url, args.get<std::string>("url"));
    FW_TRY(width, args.opt_number("width"));
    FW_TRY(height, args.opt_number("height"));
    FW_TRY(label, args.opt<std::string>("label"));
    FW_TRY(title, args.opt<std::string>("title"));
    FW_TRY(address, panel_host_address(url, {"kolva_open_window: no panel address", "kolva_open_window: bad address",
                                                 "kolva_open_window: foreign host refused"}));
    std::string name = window_label(label.value_or(""));
    if (auto existing = app.window(name)) {
        (void)existing->show();
        (void)existing->set_focus();
        return fw::Json(nullptr);
    }
    fw::WindowSpec spec;
    spec.label = name;
    spec.page = fw::Page::remote(address);
    spec.title = title.value_or(std::string(kDefaultWindowTitle));
    spec.width = Bounds{1280, 480, 7680}(width);
    spec.height = Bounds{800, 360, 4320}(height);
    spec.focused = true;
    std::string panel = fw::parse_url(config::kBuiltinStartAddress)->href();
    spec.init_scripts = {"window.__KV_PANEL_URL=" + quote_script_value(panel) + ";\n" +
                         std::string(desktop_bridge_script())};
    FW_TRY(window, app.create_window(std::move(spec)));
    (void)window.set_focus();
    return fw::Json(nullptr);
}

fw::Result<fw::Json> open_app_window(fw::PageRequest& request) {
    FW_TRY(url, request.args().get<std::string>("url"));
    FW_TRY(address, panel_host_address(url, {"kolva_open_app_window: no panel address", "bad address",
                                                 "foreign host refused"}));
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fw::fail(fw::os_error(ec.value()));
    FW_CHECK(spawn_detached({exe.string(), {address.href()}}));
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"kolva_window_ctl", Runs::Task, window_ctl},
    {"kolva_open_window", Runs::Task, open_window},
    {"kolva_open_app_window", Runs::Main, open_app_window},
};

}  // namespace

std::string window_label(std::string_view requested) {
    std::string label;
    for (char c : requested) {
        if (label.size() == 48) break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            label += c;
    }
    return label.empty() ? "kolva-game" : label;
}

namespace window {

const Family& family() {
    static constexpr Family family{"window", kCommands};
    return family;
}

}  // namespace window

}  // namespace kolva
