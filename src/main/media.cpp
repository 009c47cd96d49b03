#include "media.hpp"

#include <webkit2/webkit2.h>

#include "common/start_address.hpp"
#include "fw/handles.hpp"
#include "fw/url.hpp"

namespace kolva {

void enable_webview_media(WebKitWebView* view) {
    if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
        webkit_settings_set_enable_webrtc(settings, TRUE);
        webkit_settings_set_enable_media_stream(settings, TRUE);
    }
}

namespace {

gboolean permission_request_policy(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    const auto* trusted = &fw::unbox<std::optional<std::string>>(data);
    const char* uri = webkit_web_view_get_uri(view);
    auto page = fw::parse_url(uri ? uri : "");
    bool allow = false;
    if (page && same_host(*page, *trusted)) {
        GType type = G_OBJECT_TYPE(request);
        allow = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                g_type_is_a(type, webkit_user_media_permission_request_get_type());
    }
    allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

void connect_permission_request(WebKitWebView* view, std::optional<std::string> trusted_host) {
    using Host = std::optional<std::string>;
    g_signal_connect_data(view, "permission-request", G_CALLBACK(permission_request_policy),
                          fw::box<Host>(std::move(trusted_host)), fw::boxed_closure_destroy<Host>, GConnectFlags(0));
}

}  // namespace kolva
