#include <cmath>

#include <fmt/format.h>

#include "fw/wire.hpp"
#include "internal.hpp"

namespace fw {

// ---- answering ------------------------------------------------------------------

namespace {

constexpr char kRequestName[] = "fw-invoke";
constexpr char kReplyName[] = "fw-reply";

GVariant* text_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, owned->data(), owned->size(), TRUE,
                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Null, booleans and numbers that a double holds exactly travel as
// themselves; everything else as the text of wire_resolve.
GVariant* answer_variant(const Json& value) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (value.is_null()) return nullptr;
    if (value.is_boolean()) return g_variant_new_boolean(value.get<bool>());
    bool exact = value.is_number_unsigned() ? value.get<std::uint64_t>() < std::uint64_t(kExact)
                 : value.is_number_integer() && std::fabs(double(value.get<std::int64_t>())) < kExact;
    if (value.is_number_float() || exact) return g_variant_new_double(value.get<double>());
    return text_variant(wire_resolve(value));
}

// Holds a channel message (the reply goes to it, in-place texts point into
// it); let go on the main thread.
std::shared_ptr<const void> keep_on_main(WebKitUserMessage* message) {
    return std::shared_ptr<const void>(g_object_ref(message), [](const void* p) {
        auto* m = static_cast<WebKitUserMessage*>(const_cast<void*>(p));
        if (on_main_thread()) g_object_unref(m);
        else post_to_main([m] { g_object_unref(m); });
    });
}

// The answer to a page's pending call: the reply to the channel's message.
class PageReply final : public Responder::Sink {
public:
    explicit PageReply(WebKitUserMessage* message) : message_(message), keep_(keep_on_main(message)) {}
    void resolve(const Json& value) override { send(answer_variant(value)); }
    void reject(const std::string& text) override { send(text_variant(wire_reject(text))); }

private:
    // Replies on the main thread; the queued reply holds its own references,
    // since the last responder may go away there before it runs.
    void send(GVariant* answer) {
        if (answer) g_variant_ref_sink(answer);
        auto send_now = [m = WEBKIT_USER_MESSAGE(g_object_ref(message_)), answer] {
            webkit_user_message_send_reply(m, webkit_user_message_new(kReplyName, answer));
            if (answer) g_variant_unref(answer);
            g_object_unref(m);
        };
        if (on_main_thread()) send_now();
        else post_to_main(std::move(send_now));
    }

    WebKitUserMessage* message_;
    std::shared_ptr<const void> keep_;
};

}  // namespace

// ---- the request path -------------------------------------------------------------

namespace {

// The origin of the document that sent a request, parsed again only when
// the address changes. The webview's own address will not do: it already
// names the next page while the current one is still running.
const PageOrigin& page_origin(WindowImpl& w, const std::string& address) {
    if (address != w.origin_address || address.empty()) {
        w.origin_address = address;
        w.origin = PageOrigin{};
        w.granted.clear();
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
    // The tables never change once the application runs, so a grant holds
    // for the window until its document address changes. Only grants are
    // kept: there are no more of them than the table has commands.
    if (auto known = w.granted.find(name); known != w.granted.end()) {
        grants = known->second;
        app_manifest = true;
    } else {
        grants = authorize_command(app.context.access, name, w.label, w.label, origin);
        app_manifest = app.context.access.has_app_manifest;
        if (grants && app_manifest) w.granted.emplace(name, *grants);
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
            Args args(name, wire.body, &wire.texts);
            ModuleCall call{handle, window, caller, args};
            Result<Json> result;
            try {
                result = it->second(call);
            } catch (...) {
                result = fail(exception_text(name));
            }
            return result ? responder.resolve(*result) : responder.reject(result.error());
        }
        return responder.reject(fmt::format("plugin {} not found", module_name));
    }

    PageRequest request{name,   std::move(wire.body), std::move(wire.page), window, handle,
                        std::move(grants).value_or(std::vector<const CommandGrant*>{}),
                        responder, std::move(wire.texts)};
    bool known = false;
    try {
        known = app.handler && app.handler(request);
    } catch (...) {
        return responder.reject(exception_text(name));
    }
    if (!known) responder.reject(fmt::format("Command {} not found", name));
}

std::string_view bytes_of(GVariant* v) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(v, &size, 1);
    return {static_cast<const char*>(data), size};
}

// The fields of a channel message, viewed in place (parameters (s, s, ay, y,
// ay), or with long texts (s, s, ay, y, ay, a(ayay))); the children share the
// parameters' memory, which the message keeps.
std::optional<WireMessage> message_fields(GVariant* params) {
    if (!params) return std::nullopt;
    bool texts = g_variant_is_of_type(params, G_VARIANT_TYPE("(ssayyaya(ayay))"));
    if (!texts && !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssayyay)"))) return std::nullopt;
    GVariant* field[6] = {};
    for (gsize i = 0; i < (texts ? 6 : 5); ++i) field[i] = g_variant_get_child_value(params, i);
    WireMessage message{g_variant_get_string(field[0], nullptr), g_variant_get_string(field[1], nullptr),
                        bytes_of(field[2]), g_variant_get_byte(field[3]) == 1, bytes_of(field[4])};
    for (gsize i = 0, n = texts ? g_variant_n_children(field[5]) : 0; i < n; ++i) {
        GVariant* pair = g_variant_get_child_value(field[5], i);
        GVariant* key = g_variant_get_child_value(pair, 0);
        GVariant* text = g_variant_get_child_value(pair, 1);
        message.texts.emplace_back(bytes_of(key), bytes_of(text));
        for (GVariant* v : {text, key, pair}) g_variant_unref(v);
    }
    for (GVariant* f : field)
        if (f) g_variant_unref(f);
    return message;
}

// Requests with a wrong key are never answered: their messages are held, so
// that WebKit does not answer for us, until the document goes or too many
// pile up (then the oldest is let go).
constexpr std::size_t kMaxUnanswered = 256;

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    if (!w.view || std::string_view(webkit_user_message_get_name(message)) != kRequestName) return FALSE;
    auto fields = message_fields(webkit_user_message_get_parameters(message));
    std::expected<WireRequest, WireError> wire = std::unexpected(WireError::WrongKey);
    if (fields) wire = read_wire_request(*fields, w.app->invoke_key);
    if (!wire && wire.error() == WireError::WrongKey) {
        if (w.unanswered.size() >= kMaxUnanswered) w.unanswered.erase(w.unanswered.begin());
        w.unanswered.emplace_back(WEBKIT_USER_MESSAGE(g_object_ref(message)));
        return TRUE;
    }
    Responder responder(std::make_shared<PageReply>(message));
    if (!wire) return responder.reject("the request could not be read"), TRUE;
    if (!wire->texts.entries.empty()) wire->texts.owner = keep_on_main(message);
    handle_request(w, std::move(*wire), std::move(responder));
    return TRUE;
}

}  // namespace

void install_command_channel(WindowImpl& w) {
    g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_message), &w);
}

// ---- events -------------------------------------------------------------------------

Result<void> ListenerTable::add(std::string_view event, std::uint32_t id) {
    if (event.size() > kMaxNameLength)
        return fail(fmt::format("Event name must be at most {} bytes long.", kMaxNameLength));
    auto it = by_event_.find(event);
    if (it != by_event_.end() && it->second.contains(id)) return {};
    if (count_ >= kMaxListeners)
        return fail(fmt::format("Too many event listeners: a page may keep at most {}.", kMaxListeners));
    if (it == by_event_.end()) it = by_event_.emplace(std::string(event), std::set<std::uint32_t>{}).first;
    it->second.insert(id);
    ++count_;
    return {};
}

bool ListenerTable::remove(std::string_view event, std::uint32_t id) {
    auto it = by_event_.find(event);
    if (it == by_event_.end() || !it->second.erase(id)) return false;
    if (it->second.empty()) by_event_.erase(it);
    --count_;
    return true;
}

Result<void> check_event_name(std::string_view event) {
    bool ok = !event.empty();
    for (unsigned char c : event)
        ok = ok && (g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    if (!ok) return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return {};
}

namespace {

// The deliveries of one event still running in pages; `taken` runs when the last one ends.
struct Deliveries {
    std::size_t running = 0;
    std::function<void()> taken;
};

void delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* deliveries = static_cast<Deliveries*>(data);
    // An error (the page went away, its listener threw) ends the delivery as well.
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    if (--deliveries->running > 0) return;
    deliveries->taken();
    delete deliveries;
}

}  // namespace

void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target, std::function<void()> taken) {
    std::string script;
    Deliveries* deliveries = taken ? new Deliveries{0, std::move(taken)} : nullptr;
    for (auto& [label, w] : app.windows) {
        if (!w->view || !w->event_listeners.contains(event) || !target(*w)) continue;
        // One call with one JSON argument: the engine reads a script of this
        // shape as data and compiles nothing, where every other script is
        // compiled and its code kept for a while (a flood of events would
        // grow the web process by hundreds of MB).
        if (script.empty())
            script = fmt::format("__SHELL_INTERNALS__.deliver([{},{}]);", Json(std::string(event)).dump(), payload_json);
        if (deliveries) ++deliveries->running;
        webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            deliveries ? delivered : nullptr, deliveries);
    }
    if (deliveries && deliveries->running == 0) {
        deliveries->taken();
        delete deliveries;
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
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(*body));
    std::size_t size = bytes->size();
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(GBytesPtr(g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes)).get()));
    std::string type(mime_type(key));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), gssize(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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
