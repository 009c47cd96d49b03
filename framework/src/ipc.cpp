#include <cmath>

#include <fmt/format.h>

#include "fw/wire.hpp"
#include "internal.hpp"

namespace fw {

// ---- answering ------------------------------------------------------------------

struct Responder::Channel {
    WebKitScriptMessageReply* reply;
    JSCContext* js;  // owned by the application
    std::atomic<bool> answered{false};

    Channel(WebKitScriptMessageReply* r, JSCContext* context) : reply(webkit_script_message_reply_ref(r)), js(context) {}
    ~Channel() {
        auto* r = reply;
        if (on_main_thread()) webkit_script_message_reply_unref(r);
        else post_to_main([r] { webkit_script_message_reply_unref(r); });
    }

    // Makes the answer's value on the main thread and sends it, once.
    void send(std::function<JSCValue*(JSCContext*)> make) {
        if (answered.exchange(true)) return;
        // The queued answer holds its own reference: the last responder may
        // go away on the main thread before the answer runs there.
        auto send_now = [r = webkit_script_message_reply_ref(reply), js = js, make = std::move(make)] {
            JSCValue* value = make(js);
            webkit_script_message_reply_return_value(r, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(r);
        };
        if (on_main_thread()) send_now();
        else post_to_main(std::move(send_now));
    }
};

namespace {

// Null, booleans and numbers that a double holds exactly travel as
// themselves, which WebKit carries far more cheaply than text; everything
// else as the text of wire_resolve.
std::function<JSCValue*(JSCContext*)> answer_value(const Json& value) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (value.is_null()) return [](JSCContext* js) { return jsc_value_new_null(js); };
    if (value.is_boolean()) return [b = value.get<bool>()](JSCContext* js) { return jsc_value_new_boolean(js, b); };
    bool exact = value.is_number_unsigned() ? value.get<std::uint64_t>() < std::uint64_t(kExact)
                 : value.is_number_integer() && std::fabs(double(value.get<std::int64_t>())) < kExact;
    if (value.is_number_float() || exact)
        return [d = value.get<double>()](JSCContext* js) { return jsc_value_new_number(js, d); };
    return [text = wire_resolve(value)](JSCContext* js) { return jsc_value_new_string(js, text.c_str()); };
}

}  // namespace

void Responder::resolve(const Json& value) const { channel_->send(answer_value(value)); }
void Responder::reject(const std::string& text) const {
    channel_->send([wire = wire_reject(text)](JSCContext* js) { return jsc_value_new_string(js, wire.c_str()); });
}

// ---- the request path -------------------------------------------------------------

namespace {

constexpr char kChannelName[] = "__shell_ipc";

// The origin of the document that sent a request, parsed again only when
// the address changes. The webview's own address will not do: it already
// names the next page while the current one is still running.
const PageOrigin& page_origin(WindowImpl& w, const std::string& address) {
    if (address != w.origin_address || address.empty()) {
        w.origin_address = address;
        w.origin = PageOrigin{};
        if (auto url = parse_url(address)) {
            w.origin.local = url->scheme == kLocalScheme && url->hostname() == kLocalHost;
            w.origin.url = std::move(*url);
        }
    }
    return w.origin;
}

void handle_request(WindowImpl& w, WireRequest wire, Responder responder) {
    AppShared& app = *w.app;
    const std::string& name = wire.command;

    const PageOrigin& origin = page_origin(w, wire.page);
    std::optional<std::vector<const CommandGrant*>> grants;
    bool app_manifest;
    {
        std::lock_guard<std::mutex> lock(app.access_mutex);
        grants = authorize_command(app.context.access, name, w.label, w.label, origin);
        app_manifest = app.context.access.has_app_manifest;
    }
    // Without a manifest of its own, the application's commands are open to its local pages.
    bool exempt = !name.starts_with("plugin:") && origin.local && !app_manifest;
    if (!grants && !exempt) return responder.reject(fmt::format("Command {} not allowed by ACL", name));

    std::shared_ptr<WindowImpl> caller = app.windows.at(w.label);
    App handle(app.self.lock());
    Window window(caller, w.label);

    if (name.starts_with("plugin:")) {
        std::string_view rest = std::string_view(name).substr(7);
        std::string_view module_name = rest.substr(0, rest.find('|'));
        std::string_view command;
        if (auto bar = rest.find('|'); bar != std::string_view::npos) {
            command = rest.substr(bar + 1);
            command = command.substr(0, command.find('|'));
        }
        for (const Module& module : *app.modules) {
            if (module.name != module_name) continue;
            auto it = module.commands.find(command);
            if (it == module.commands.end()) return responder.reject(fmt::format("Command {} not found", command));
            Args args(name, wire.body);
            ModuleCall call{handle, window, caller, args};
            auto result = it->second(call);
            return result ? responder.resolve(*result) : responder.reject(result.error());
        }
        return responder.reject(fmt::format("plugin {} not found", module_name));
    }

    PageRequest request{name, std::move(wire.body), std::move(wire.page), window, handle, std::move(grants).value_or(std::vector<const CommandGrant*>{}),
                        responder};
    if (!app.handler || !app.handler(request)) responder.reject(fmt::format("Command {} not found", name));
}

std::string js_string(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

JSCValue* js_property(JSCValue* object, const char* name) { return jsc_value_object_get_property(object, name); }

// A page value as JSON, as JSON.stringify would write it (undefined and
// functions left out of objects, null in arrays; non-finite numbers null).
// Nothing when it nests deeper than 512 levels.
std::optional<Json> js_to_json(JSCValue* value, int depth = 0) {
    if (depth > 512) return std::nullopt;
    if (jsc_value_is_string(value)) return Json(js_string(value));
    if (jsc_value_is_boolean(value)) return Json(bool(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        // Whole numbers become integers, as the JSON text of the same value would.
        double d = jsc_value_to_double(value);
        if (!std::isfinite(d)) return Json(nullptr);
        if (d == std::floor(d) && d >= 0 && d < 18446744073709551616.0) return Json(std::uint64_t(d));
        if (d == std::floor(d) && d < 0 && d >= -9223372036854775808.0) return Json(std::int64_t(d));
        return Json(d);
    }
    if (jsc_value_is_array(value)) {
        Json array = Json::array();
        JSCValue* length = js_property(value, "length");
        auto n = guint(jsc_value_to_int32(length));
        g_object_unref(length);
        for (guint i = 0; i < n; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(value, i);
            auto json = jsc_value_is_undefined(item) || jsc_value_is_function(item) ? Json(nullptr) : js_to_json(item, depth + 1);
            g_object_unref(item);
            if (!json) return std::nullopt;
            array.push_back(std::move(*json));
        }
        return array;
    }
    if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
        Json object = Json::object();
        gchar** names = jsc_value_object_enumerate_properties(value);
        for (gchar** name = names; name && *name; ++name) {
            JSCValue* item = js_property(value, *name);
            if (!jsc_value_is_undefined(item) && !jsc_value_is_function(item)) {
                auto json = js_to_json(item, depth + 1);
                if (!json) {
                    g_object_unref(item);
                    g_strfreev(names);
                    return std::nullopt;
                }
                object[*name] = std::move(*json);
            }
            g_object_unref(item);
        }
        g_strfreev(names);
        return object;
    }
    return Json(nullptr);
}

// A request in its text form, or as the structured value [key, command,
// arguments, page address].
std::expected<WireRequest, WireError> read_request(JSCValue* message, const std::string& key) {
    if (jsc_value_is_string(message)) return parse_wire_request(js_string(message), key);
    if (!jsc_value_is_array(message)) return std::unexpected(WireError::WrongKey);
    auto item = [&](guint i) { return GObjectRef<JSCValue>(jsc_value_object_get_property_at_index(message, i)); };
    auto sent_key = item(0);
    if (!jsc_value_is_string(sent_key.get()) || js_string(sent_key.get()) != key)
        return std::unexpected(WireError::WrongKey);
    auto command = item(1);
    auto page = item(3);
    if (!jsc_value_is_string(command.get()) || !jsc_value_is_string(page.get()))
        return std::unexpected(WireError::Malformed);
    WireRequest request{js_string(command.get()), js_string(page.get()), Json::object()};
    auto args = item(2);
    if (jsc_value_is_typed_array(args.get())) {
        gsize length = 0;
        auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(args.get(), &length));
        request.body = std::vector<std::uint8_t>(data, data + length);
        return request;
    }
    auto json = js_to_json(args.get());
    if (!json) return std::unexpected(WireError::Malformed);
    request.body = std::move(*json);
    return request;
}

// Requests with a wrong key are never answered: their replies are held, so
// that WebKit does not answer for us, until the document goes or too many
// pile up (then the oldest is let go).
constexpr std::size_t kMaxUnanswered = 256;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    if (!w.view) return TRUE;
    auto wire = read_request(value, w.app->invoke_key);
    if (!wire && wire.error() == WireError::WrongKey) {
        if (w.unanswered.size() >= kMaxUnanswered) {
            webkit_script_message_reply_unref(w.unanswered.front());
            w.unanswered.erase(w.unanswered.begin());
        }
        w.unanswered.push_back(webkit_script_message_reply_ref(reply));
        return TRUE;
    }
    if (!w.app->js) w.app->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Responder responder(std::make_shared<Responder::Channel>(reply, w.app->js));
    if (!wire) return responder.reject("the request could not be read"), TRUE;
    handle_request(w, std::move(*wire), std::move(responder));
    return TRUE;
}

}  // namespace

void install_command_channel(WindowImpl& w, WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::__shell_ipc", G_CALLBACK(on_message), &w);
}

// ---- events -------------------------------------------------------------------------

Result<void> check_event_name(std::string_view event) {
    bool ok = !event.empty();
    for (unsigned char c : event)
        ok = ok && (g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    if (!ok) return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return {};
}

void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target) {
    std::string script;
    for (auto& [label, w] : app.windows) {
        if (!w->view || !w->listened_events.contains(event) || !target(*w)) continue;
        if (script.empty())
            script = fmt::format("window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.deliver({},{});",
                                 Json(std::string(event)).dump(), payload_json);
        webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

// ---- local pages ----------------------------------------------------------------------

namespace {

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
    if (auto cut = key.find_first_of("?#"); cut != std::string::npos) key.resize(cut);
    if (key.empty() || key == "/") key = "/index.html";

    const AssetTable& assets = app.context.assets;
    auto body = assets.get(key);
    for (std::string candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (body) break;
        if ((body = assets.get(candidate))) key = candidate;
    }
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(*body));
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    std::string type(mime_type(key));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gssize(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

}  // namespace

void register_local_scheme(AppShared& app) {
    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve_local, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace fw
