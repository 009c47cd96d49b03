// The framework's web process extension: trusted code inside every web
// process of the application, and the only way a page's request reaches the
// shell.
//
// When a top-level document gets its script global (before any script of
// the page runs), the extension evaluates the page-API script there and calls
// the function it evaluates to with `send`, a native function that no page
// script can reach or replace. Each call of send(command, args, done) becomes
// one message to the webview, stamped here with the invoke key and with the
// address of the document that the function was made for, never with
// anything the page wrote. The webview's answer comes back to done(answer).
//
// What the messages carry is in fw/channel_protocol.hpp.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw/channel_protocol.hpp"
#include "fw/handles.hpp"

namespace {

using fw::GBytesPtr;
using fw::GObjectPtr;
using fw::GVariantPtr;

struct Setup {
    std::string key;
    std::vector<std::string> scripts;  // page-API scripts, each evaluating to function(send)
};
Setup* g_setup = nullptr;

// What one document's send function carries: its page, and the invoke key
// and the document's address as the message fields they become.
struct Sender {
    Sender(WebKitWebPage* page, const char* key, const char* address)
        : page(page), key(GVariantPtr::sink(g_variant_new_string(key))),
          address(GVariantPtr::sink(g_variant_new_string(address))) {}
    fw::WeakRef<WebKitWebPage> page;
    GVariantPtr key, address;
};

// The value as JSON text (JavaScriptCore's own writer, not the page's
// JSON.stringify); empty when it cannot be written.
GBytesPtr json_bytes(JSCValue* value, JSCContext* js) {
    char* text = jsc_value_to_json(value, 0);
    jsc_context_clear_exception(js);
    if (!text) return GBytesPtr(g_bytes_new(nullptr, 0));
    return GBytesPtr(g_bytes_new_take(text, std::strlen(text)));
}

GVariant* bytestring(const GBytesPtr& bytes) {
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

JSCValue* answer_value(JSCContext* js, GVariant* answer) {
    if (!answer) return jsc_value_new_null(js);
    if (g_variant_is_of_type(answer, G_VARIANT_TYPE_BOOLEAN)) return jsc_value_new_boolean(js, g_variant_get_boolean(answer));
    if (g_variant_is_of_type(answer, G_VARIANT_TYPE_DOUBLE)) return jsc_value_new_number(js, g_variant_get_double(answer));
    if (g_variant_is_of_type(answer, G_VARIANT_TYPE_BYTESTRING))
        return jsc_value_new_string_from_bytes(js, GBytesPtr(g_variant_get_data_as_bytes(answer)).get());
    return jsc_value_new_null(js);
}

// The view answered, or the request was let go (the view dropped it, or the
// page is gone): then done is never called.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    GObjectPtr<JSCValue> done(static_cast<JSCValue*>(data));
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    if (!reply) return;
    JSCContext* js = jsc_value_get_context(done.get());
    GObjectPtr<JSCValue> value(answer_value(js, webkit_user_message_get_parameters(reply.get())));
    GObjectPtr<JSCValue> returned(jsc_value_function_call(done.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    jsc_context_clear_exception(js);
}

// The texts object's key, text, key, text... as (key as JSON, text) pairs.
GVariant* long_texts(JSCValue* texts, JSCContext* js) {
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE(fw::channel::kTextsType));
    for (guint i = 0;; i += 2) {
        GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(texts, i));
        GObjectPtr<JSCValue> text(jsc_value_object_get_property_at_index(texts, i + 1));
        if (!jsc_value_is_string(key.get()) || !jsc_value_is_string(text.get())) break;
        GVariant* fields[] = {bytestring(json_bytes(key.get(), js)),
                              bytestring(GBytesPtr(jsc_value_to_string_as_bytes(text.get())))};
        g_variant_builder_add_value(&out, g_variant_new_tuple(fields, 2));
    }
    return g_variant_builder_end(&out);
}

void send(JSCValue* command, JSCValue* args, JSCValue* texts, JSCValue* done, gpointer data) {
    auto& sender = fw::unbox<Sender>(data);
    GObjectPtr<WebKitWebPage> page = sender.page.get();
    if (!page || !jsc_value_is_function(done)) return;
    JSCContext* js = jsc_value_get_context(args);
    GBytesPtr name = json_bytes(command, js);
    guint8 kind = fw::channel::kBodyJson;
    GBytesPtr body;
    if (jsc_value_is_typed_array(args)) {
        kind = fw::channel::kBodyBytes;
        auto* bytes = static_cast<const guint8*>(jsc_value_typed_array_get_data(args, nullptr));
        body.reset(g_bytes_new(bytes, jsc_value_typed_array_get_size(args)));
    } else {
        body = json_bytes(args, js);
    }
    using namespace fw::channel;
    GVariant* fields[kTexts + 1] = {};
    fields[kKey] = sender.key.get();
    fields[kPage] = sender.address.get();
    fields[kCommand] = bytestring(name);
    fields[kKind] = g_variant_new_byte(kind);
    fields[kBody] = bytestring(body);
    fields[kTexts] = jsc_value_is_object(texts) ? long_texts(texts, js) : nullptr;
    gsize count = fields[kTexts] ? kFields + 1 : kFields;
    // The new values are floating: the tuple takes them over, and the message the tuple.
    WebKitUserMessage* message = webkit_user_message_new(kRequest, g_variant_new_tuple(fields, count));
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_reply, g_object_ref(done));
}

// A new script global of a document in the page's world. The blank
// documents that stand in before the first page, and any other about: page,
// get no page API: no grant could apply to them.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame) || g_setup->scripts.empty()) return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !*uri || g_str_has_prefix(uri, "about:")) return;
    GObjectPtr<JSCContext> js(webkit_frame_get_js_context_for_script_world(frame, world));
    for (const std::string& script : g_setup->scripts) {
        gpointer sender = fw::box<Sender>(page, g_setup->key.c_str(), g_utf8_validate(uri, -1, nullptr) ? uri : "");
        GObjectPtr<JSCValue> native(jsc_value_new_function(js.get(), "send", G_CALLBACK(send), sender,
                                                           fw::boxed_destroy<Sender>,
                                                           G_TYPE_NONE, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                                           JSC_TYPE_VALUE, JSC_TYPE_VALUE));
        GObjectPtr<JSCValue> install(jsc_context_evaluate(js.get(), script.data(), gssize(script.size())));
        if (install && jsc_value_is_function(install.get())) {
            GObjectPtr<JSCValue> returned(
                jsc_value_function_call(install.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
        }
        jsc_context_clear_exception(js.get());
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* user_data) {
    auto* setup = const_cast<GVariant*>(user_data);
    if (g_setup || !setup || !g_variant_is_of_type(setup, G_VARIANT_TYPE(fw::channel::kSetupType))) return;
    g_setup = new Setup;
    const char* key = nullptr;
    GVariantIter* raw_scripts = nullptr;
    g_variant_get(setup, "(&sas)", &key, &raw_scripts);
    fw::GVariantIterPtr scripts(raw_scripts);
    g_setup->key = key;
    const char* script = nullptr;
    while (g_variant_iter_loop(scripts.get(), "&s", &script)) g_setup->scripts.emplace_back(script);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
