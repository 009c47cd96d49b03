// The request path: a page's request arrives as a channel message, is read,
// checked against the permission tables for the document that sent it, and
// goes to a page-service module of the framework or to the application's
// invoke handler.
#include <fmt/format.h>

#include "fw/channel_protocol.hpp"
#include "fw/wire.hpp"
#include "internal.hpp"

namespace fw {

// ---- the window's channel ----------------------------------------------------------

// The origin is parsed again only when the address changes. The webview's
// own address will not do: it already names the next page while the
// current one is still running.
const PageOrigin& RequestChannel::origin_of(const std::string& page) {
    if (page != address_ || page.empty()) {
        address_ = page;
        origin_ = PageOrigin{};
        granted_.clear();
        if (auto url = parse_url(page)) {
            origin_.local = url->scheme == kLocalScheme && url->hostname() == kLocalHost;
            origin_.url = std::move(*url);
        }
    }
    return origin_;
}

RequestChannel::Permission RequestChannel::authorize(const AccessTable& access, const std::string& command,
                                                     const std::string& label, const std::string& page) {
    const PageOrigin& origin = origin_of(page);
    // The tables never change once the application runs, so a grant holds
    // for the window until its document address changes. Only grants are
    // kept: there are no more of them than the table has commands.
    if (auto known = granted_.find(command); known != granted_.end()) return {origin, known->second, true};
    auto grants = authorize_command(access, command, label, label, origin);
    if (grants && access.has_app_manifest) granted_.emplace(command, *grants);
    return {origin, std::move(grants), access.has_app_manifest};
}

void RequestChannel::hold_unanswered(GObjectPtr<WebKitUserMessage> message) {
    if (unanswered_.size() >= kMaxUnanswered) unanswered_.erase(unanswered_.begin());
    unanswered_.push_back(std::move(message));
}

// ---- checking and handing on ----------------------------------------------------------

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// "plugin:<module>|<command>[|...]": the module is the text before the first
// "|", the command the text up to the second.
std::pair<std::string_view, std::string_view> split_module_command(std::string_view name) {
    std::string_view rest = name.substr(kPluginPrefix.size());
    std::string_view module = rest.substr(0, rest.find('|'));
    std::string_view command;
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
        command = rest.substr(bar + 1);
        command = command.substr(0, command.find('|'));
    }
    return {module, command};
}

void call_module(AppShared& app, ModuleCall& call, const Responder& responder) {
    std::string_view name = call.args.command();
    auto [module_name, command] = split_module_command(name);
    for (const Module& module : *app.modules) {
        if (module.name != module_name) continue;
        auto it = module.commands.find(command);
        if (it == module.commands.end()) return responder.reject(fmt::format("Command {} not found", command));
        return responder.settle(guarded(name, [&] { return it->second(call); }));
    }
    responder.reject(fmt::format("plugin {} not found", module_name));
}

void handle_request(WindowImpl& w, WireRequest wire, Responder responder) {
    AppShared& app = *w.app;
    const std::string& name = wire.command;
    bool module_command = name.starts_with(kPluginPrefix);

    auto permission = w.requests.authorize(app.context.access, name, w.label, wire.page);
    // Without a manifest of its own, the application's commands are open to its local pages.
    bool exempt = !module_command && permission.origin.local && !permission.app_manifest;
    if (!permission.grants && !exempt) return responder.reject(fmt::format("Command {} not allowed by ACL", name));

    std::shared_ptr<WindowImpl> caller = app.windows.at(w.label);
    App handle(app.self.lock());
    Window window(caller, w.label);

    if (module_command) {
        Args args(name, wire.body, &wire.texts);
        ModuleCall call{handle, window, caller, args};
        return call_module(app, call, responder);
    }
    PageRequest request{name,   std::move(wire.body), std::move(wire.page), window, handle,
                        std::move(permission.grants).value_or(std::vector<const CommandGrant*>{}),
                        responder, std::move(wire.texts)};
    auto known = guarded(name, [&]() -> Result<bool> { return app.handler && app.handler(request); });
    if (!known) return responder.reject(known.error());
    if (!*known) responder.reject(fmt::format("Command {} not found", name));
}

// ---- reading the message ------------------------------------------------------------------

std::string_view bytes_of(GVariant* v) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(v, &size, 1);
    return {static_cast<const char*>(data), size};
}

std::string_view bytes_of(const GVariantPtr& v) { return bytes_of(v.get()); }

// The fields of a channel message, viewed in place; the children share the
// parameters' memory, which the message keeps.
std::optional<WireMessage> message_fields(GVariant* params) {
    if (!params) return std::nullopt;
    bool texts = g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kRequestWithTextsType));
    if (!texts && !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kRequestType))) return std::nullopt;
    auto field = [&](std::size_t i) { return GVariantPtr::adopt(g_variant_get_child_value(params, i)); };
    WireMessage message{g_variant_get_string(field(channel::kKey).get(), nullptr),
                        g_variant_get_string(field(channel::kPage).get(), nullptr),
                        bytes_of(field(channel::kCommand)),
                        g_variant_get_byte(field(channel::kKind).get()) == channel::kBodyBytes,
                        bytes_of(field(channel::kBody))};
    if (!texts) return message;
    GVariantPtr pairs = field(channel::kTexts);
    for (gsize i = 0, n = g_variant_n_children(pairs.get()); i < n; ++i) {
        auto pair = GVariantPtr::adopt(g_variant_get_child_value(pairs.get(), i));
        message.texts.emplace_back(bytes_of(GVariantPtr::adopt(g_variant_get_child_value(pair.get(), 0))),
                                   bytes_of(GVariantPtr::adopt(g_variant_get_child_value(pair.get(), 1))));
    }
    return message;
}

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    if (!w.view || std::string_view(webkit_user_message_get_name(message)) != channel::kRequest) return FALSE;
    auto fields = message_fields(webkit_user_message_get_parameters(message));
    std::expected<WireRequest, WireError> wire = std::unexpected(WireError::WrongKey);
    if (fields) wire = read_wire_request(*fields, w.app->invoke_key);
    if (!wire && wire.error() == WireError::WrongKey) {
        w.requests.hold_unanswered(retain(message));
        return TRUE;
    }
    auto held = hold_message(message);
    Responder responder = page_responder(held);
    if (!wire) return responder.reject("the request could not be read"), TRUE;
    if (!wire->texts.entries.empty()) wire->texts.owner = std::move(held);
    handle_request(w, std::move(*wire), std::move(responder));
    return TRUE;
}

}  // namespace

void install_request_channel(WindowImpl& w) {
    g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_message), &w);
}

}  // namespace fw
