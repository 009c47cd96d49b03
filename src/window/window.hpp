// Page commands on windows: control of the calling window, further windows of
// this process and further instances of the shell. The work is framework
// window operations, so it takes the framework's window handle; the
// application's window table reaches it as two functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.hpp"

namespace kolva::window {

// The label of a window that kolva_open_window opens: ASCII letters, digits,
// "_" and "-" kept, at most 48 of them, "kolva-game" when none is left.
std::string window_label(std::string_view requested);

// Runs the operation word `op` ("size", "close", "front", "ontop",
// "notontop", "framed", "frameless", "maximize", "minimize", "fullscreen")
// on `window`; "kolva_window_ctl: unknown op" for any other word. `width`
// and `height` count for "size" only.
fw::Result<void> control_window(const fw::Window& window, std::string_view op, std::optional<double> width,
                                std::optional<double> height);

// The window a page asks kolva_open_window for.
struct WindowRequest {
    std::string url;
    std::optional<double> width, height;
    std::optional<std::string> label, title;
};

// The application's windows: the one of a label, and a new one.
struct AppWindows {
    std::function<std::optional<fw::Window>(std::string_view label)> find;
    std::function<fw::Result<fw::Window>(fw::WindowSpec spec)> create;
};

// Brings the window of the request's label to the front, or opens it on the
// request's address, which must be https on the built-in start host.
fw::Result<void> open_window(const WindowRequest& request, const AppWindows& windows);

// Starts another instance of the shell's own executable on `url`, which
// must be https on the built-in start host, and does not wait for it.
fw::Result<void> open_app_window(std::string_view url);

}  // namespace kolva::window
