#include "window/window.hpp"

#include <algorithm>
#include <filesystem>

#include "common/process.hpp"
#include "common/script_value.hpp"
#include "common/start_address.hpp"
#include "kolva/page_scripts.hpp"

namespace kolva::window {
namespace {

// The platform's name in Persian script.
constexpr std::string_view kDefaultWindowTitle = "\u06A9\u0648\u0644\u0648\u0627";

struct Bounds {
    double fallback, low, high;
    double operator()(std::optional<double> given) const { return std::clamp(given.value_or(fallback), low, high); }
};

struct AddressTexts {
    std::string_view bad, foreign;
};

// A page may only name https addresses on the built-in start address's host.
// That address itself always parses (builtin_start_url), so there is no
// refusal for a panel address that is missing.
fw::Result<fw::Url> panel_host_address(std::string_view url, const AddressTexts& texts) {
    auto parsed = fw::parse_url(url);
    if (!parsed) return fw::fail(std::string(texts.bad));
    if (!on_builtin_start_host(*parsed)) return fw::fail(std::string(texts.foreign));
    return *parsed;
}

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

fw::Result<void> control_window(const fw::Window& window, std::string_view op, std::optional<double> width,
                                std::optional<double> height) {
    if (op == "size") {
        double w = Bounds{1280, 320, 7680}(width), h = Bounds{800, 240, 4320}(height);
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        FW_CHECK(window.set_size(w, h));
        (void)window.center();
        return {};
    }
    if (op == "front") {
        (void)window.show();
        return window.set_focus();
    }
    if (op == "close") return window.close();
    if (op == "ontop") return window.set_always_on_top(true);
    if (op == "notontop") return window.set_always_on_top(false);
    if (op == "framed") return window.set_decorations(true);
    if (op == "frameless") return window.set_decorations(false);
    if (op == "maximize") return window.maximize();
    if (op == "minimize") return window.minimize();
    if (op == "fullscreen") return window.set_fullscreen(true);
    return fw::fail("kolva_window_ctl: unknown op");
}

fw::Result<void> open_window(const WindowRequest& request, const AppWindows& windows) {
    FW_TRY(address, panel_host_address(request.url, {"kolva_open_window: bad address",
                                                     "kolva_open_window: foreign host refused"}));
    std::string name = window_label(request.label.value_or(""));
    if (auto existing = windows.find(name)) {
        (void)existing->show();
        (void)existing->set_focus();
        return {};
    }
    fw::WindowSpec spec;
    spec.label = name;
    spec.page = fw::Page::remote(address);
    spec.title = request.title.value_or(std::string(kDefaultWindowTitle));
    spec.width = Bounds{1280, 480, 7680}(request.width);
    spec.height = Bounds{800, 360, 4320}(request.height);
    spec.focused = true;
    spec.init_scripts = {"window.__KV_PANEL_URL=" + quote_script_value(builtin_start_url().href()) + ";\n" +
                         std::string(desktop_bridge_script())};
    FW_TRY(window, windows.create(std::move(spec)));
    (void)window.set_focus();
    return {};
}

fw::Result<void> open_app_window(std::string_view url) {
    FW_TRY(address, panel_host_address(url, {"bad address", "foreign host refused"}));
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fw::fail(fw::os_error(ec.value()));
    return spawn_detached({exe.string(), {address.href()}});
}

}  // namespace kolva::window
