// The embedded local pages, served under the application's own scheme.
#include "internal.hpp"

namespace fw {
namespace {

// Answers requests for the application's own scheme from the embedded asset table.
// register_local_scheme hooks serve_local into the web context; serve_local turns the request path
// into an asset key, tries fallback keys, and replies with a memory stream whose content type
// mime_type picks from the suffix of the key that matched.
std::string_view mime_type(std::string_view key) {
    auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
    if (ends(".html") || ends(".htm")) return "text/html";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<AppShared*>(data);
    std::string key = webkit_uri_scheme_request_get_path(request);
    // The query or fragment is no part of an asset key: "/app.js?v=2" looks up "/app.js".
    if (auto cut = key.find_first_of("?#"); cut != std::string::npos) key.resize(cut);
    if (key.empty() || key == "/") key = "/index.html";

    const AssetTable& assets = app.context.assets;
    auto body = assets.get(key);
    // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The
    // key follows the match, so the type fits what is really sent: a missing "/x.js" answered by
    // the index page goes out as text/html.
    for (std::string candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (body) break;
        if ((body = assets.get(candidate))) key = candidate;
    }
    if (!body) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // Read before the next line moves the bytes away.
    std::size_t size = body->size();
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes_from(std::move(*body)).get()));
    std::string type(mime_type(key));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), gssize(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The callback keeps a plain pointer to app and nothing releases it, so app must outlive the
// requests of this context.
void register_local_scheme(AppShared& app) {
    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(app.web_context.get(), scheme.c_str(), serve_local, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace fw
