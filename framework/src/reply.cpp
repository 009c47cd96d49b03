// Answers to a page's calls: the reply to the channel message that carried
// the request.
#include <cmath>

#include "fw/channel_protocol.hpp"
#include "fw/wire.hpp"
#include "internal.hpp"

namespace fw {

namespace {

GVariant* text_variant(std::string text) {
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes_from(std::move(text)).get(), TRUE);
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

class PageReply final : public Responder::Sink {
public:
    explicit PageReply(std::shared_ptr<WebKitUserMessage> message) : message_(std::move(message)) {}
    void resolve(const Json& value) override { send(GVariantPtr::sink(answer_variant(value))); }
    void reject(const std::string& text) override { send(GVariantPtr::sink(text_variant(wire_reject(text)))); }

private:
    // Replies on the main thread; the queued reply holds the message itself,
    // since the last responder may go away there before it runs.
    void send(GVariantPtr answer) {
        run_on_main([message = message_, answer = std::move(answer)] {
            webkit_user_message_send_reply(message.get(), webkit_user_message_new(channel::kReply, answer.get()));
        });
    }

    std::shared_ptr<WebKitUserMessage> message_;
};

}  // namespace

std::shared_ptr<WebKitUserMessage> hold_message(WebKitUserMessage* message) {
    return std::shared_ptr<WebKitUserMessage>(retain(message).release(), [](WebKitUserMessage* held) {
        run_on_main([owned = GObjectPtr<WebKitUserMessage>(held)] {});
    });
}

Responder page_responder(std::shared_ptr<WebKitUserMessage> message) {
    return Responder(std::make_shared<PageReply>(std::move(message)));
}

}  // namespace fw
