#include "setup.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib.h>

#include "common/lower_case.hpp"
#include "common/script_value.hpp"
#include "families.hpp"
#include "kolva/config.hpp"
#include "kolva/page_scripts.hpp"
#include "media.hpp"
#include "signin/shell.hpp"
#include "splash.hpp"

namespace kolva {

std::string page_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !g_utf8_validate(value, -1, nullptr)) continue;
        std::string_view text(value);
        text = text.substr(0, text.find_first_of("_.-@"));
        std::string code = lower_case(text);
        if (code.size() == 2) return code;
    }
    return "";
}

std::string splash_globals_script(const std::string& language) {
    return "window.__KV_LANG=" + quote_script_value(language) + ";";
}

std::string main_globals_script(const std::string& start_url, const std::string& language) {
    return "window.__KV_PANEL_URL=" + quote_script_value(start_url) + ";\nwindow.__KV_BOOT_LANG=" +
           quote_script_value(language) + ";\nwindow.__KV_SHELL_GATE=false;\n" + std::string(desktop_bridge_script());
}

fw::Result<void> setup_shell(const SetupCapture& capture, fw::App app) {
    manage_family_states(app);

    const std::string first_page = signin::first_page_address(capture.start_url);

    fw::Page main_page = fw::Page::local("index.html");
    if (first_page.starts_with("http")) {
        auto url = fw::parse_url(first_page);
        if (!url) {
            std::fprintf(stderr, "invalid start address\n");
            std::fflush(stderr);
            _exit(101);
        }
        main_page = fw::Page::remote(*url);
    }

    std::string language = page_language();

    fw::WindowSpec splash;
    splash.label = "splash";
    splash.page = fw::Page::local("splash.html");
    splash.title = capture.title;
    splash.width = 640;
    splash.height = 400;
    splash.resizable = false;
    splash.decorations = false;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    splash.center = true;
    splash.background = fw::Rgba{0, 0, 0, 255};
    splash.init_scripts = {splash_globals_script(language)};
    (void)app.create_window(std::move(splash));

    fw::WindowSpec main_spec;
    main_spec.label = "main";
    main_spec.page = main_page;
    main_spec.title = capture.title;
    main_spec.width = 1280;
    main_spec.height = 800;
    main_spec.min_size = {{480, 360}};
    main_spec.maximized = true;
    main_spec.visible = false;
    main_spec.init_scripts = {main_globals_script(capture.start_url, language)};
    auto main_window = app.create_window(std::move(main_spec));
    if (!main_window) return std::unexpected(main_window.error());

    (void)main_window->with_webview(enable_webview_media);
    if (capture.start_url.starts_with("http")) {
        std::optional<std::string> host;
        if (auto url = fw::parse_url(capture.start_url)) host = url->host;
        (void)main_window->with_webview([host](WebKitWebView* view) { connect_permission_request(view, host); });
    }

    signin::watch_main_window(*main_window, capture.start_url);

    std::thread(splash_closer_thread, *main_window, app).detach();
    return {};
}

}  // namespace kolva
