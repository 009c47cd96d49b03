// Camera, microphone and location for the panel's own host; nothing else.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace kolva {

void enable_webview_media(WebKitWebView* view);
void connect_permission_request(WebKitWebView* view, std::optional<std::string> trusted_host);

}  // namespace kolva
