// The raw WebKitGTK counterpart of the shell's start-up, for bench-startup:
// the same two windows with the same pages and nothing else. "splash"
// (640 x 400, undecorated, on top, black, centred) shows the embedded splash
// page at once; "main" (1280 x 800, maximized, hidden) loads the built-in
// start address and is shown as soon as its page has loaded. The splash stays
// until the program ends: a fast panel would otherwise close it before its
// first paint, the moment being measured.
#include <cstdint>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "fw/handles.hpp"
#include "kolva/config.hpp"

namespace {

constexpr const char* kScheme = "baseline";
constexpr const char* kTitle = "Photogrammetry (order)";
// Tells the program that the page has loaded; the shell's page script does the same by its own command.
constexpr const char* kReadyScript =
    "addEventListener('load', () => webkit.messageHandlers.ready.postMessage(''), {once: true});";

const char* content_type(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

// The embedded local pages, decompressed on each request.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto body = kolva::config::asset_table().get(path);
    if (!body) {
        fw::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    fw::GBytesPtr data = fw::bytes_from(std::move(*body));
    fw::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), gint64(g_bytes_get_size(data.get())), content_type(path));
}

void paint_black(GtkWindow* window, WebKitWebView* view) {
    GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(view, &black);
    fw::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window { background-color: rgba(0,0,0,1); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer main_window) {
    gtk_window_present(GTK_WINDOW(main_window));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    auto* splash_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWindow* splash = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(splash, kTitle);
    gtk_window_set_resizable(splash, FALSE);
    gtk_window_set_decorated(splash, FALSE);
    gtk_window_set_keep_above(splash, TRUE);
    gtk_window_set_skip_taskbar_hint(splash, TRUE);
    gtk_window_set_skip_pager_hint(splash, TRUE);
    gtk_window_set_default_size(splash, 640, 400);
    gtk_widget_set_size_request(GTK_WIDGET(splash_view), 640, 400);
    gtk_window_set_position(splash, GTK_WIN_POS_CENTER);
    paint_black(splash, splash_view);
    gtk_container_add(GTK_CONTAINER(splash), GTK_WIDGET(splash_view));
    gtk_widget_show(GTK_WIDGET(splash_view));
    webkit_web_view_load_uri(splash_view, (std::string(kScheme) + "://localhost/splash.html").c_str());
    gtk_widget_show(GTK_WIDGET(splash));

    fw::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    fw::WebKitUserScriptPtr ready(webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), ready.get());
    webkit_user_content_manager_register_script_message_handler(content.get(), "ready");
    auto* main_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    GtkWindow* main_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(main_window, kTitle);
    gtk_window_set_default_size(main_window, 1280, 800);
    GdkGeometry hints{};
    hints.min_width = 480;
    hints.min_height = 360;
    gtk_window_set_geometry_hints(main_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_maximize(main_window);
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
    gtk_widget_show(GTK_WIDGET(main_view));
    webkit_web_view_load_uri(main_view, std::string(kolva::config::kBuiltinStartAddress).c_str());
    g_signal_connect(content.get(), "script-message-received::ready", G_CALLBACK(on_ready), main_window);
    content.reset();
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_main();
    return 0;
}
