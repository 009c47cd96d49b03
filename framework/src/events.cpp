// Events: what pages listen to, and the delivery of emitted events to them
// and to the application's own listeners.
#include <fmt/format.h>

#include "fw/wire.hpp"
#include "internal.hpp"

namespace fw {

// ---- listeners ------------------------------------------------------------------------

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

// ---- delivery to pages --------------------------------------------------------------------

namespace {

// Runs `taken` when the last delivery of one event that still runs in a page
// lets go of it.
class Deliveries {
public:
    explicit Deliveries(std::function<void()> taken) : taken_(std::move(taken)) {}
    ~Deliveries() { taken_(); }
    Deliveries(const Deliveries&) = delete;
    Deliveries& operator=(const Deliveries&) = delete;

private:
    std::function<void()> taken_;
};
using Delivery = std::shared_ptr<Deliveries>;

void delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto delivery = unbox_owned<Delivery>(data);
    // An error (the page went away, its listener threw) ends the delivery as well.
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
}

}  // namespace

void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target, std::function<void()> taken) {
    std::string script;
    Delivery deliveries = taken ? std::make_shared<Deliveries>(std::move(taken)) : nullptr;
    for (auto& [label, w] : app.windows) {
        if (!w->view || !w->page_listeners.hears(event) || !target(*w)) continue;
        // One call with one JSON argument: the engine reads a script of this
        // shape as data and compiles nothing, where every other script is
        // compiled and its code kept for a while (a flood of events would
        // grow the web process by hundreds of MB).
        if (script.empty())
            script = fmt::format("__SHELL_INTERNALS__.deliver([{},{}]);", Json(std::string(event)).dump(), payload_json);
        webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            deliveries ? delivered : nullptr,
                                            deliveries ? box<Delivery>(deliveries) : nullptr);
    }
}

// ---- emitting -------------------------------------------------------------------------------

namespace {

// Checks the name, writes the payload (unless it nests too deep for the
// writer) and delivers it.
template <class BasicJson>
Result<void> emit_json(const std::shared_ptr<AppShared>& shared, std::string_view event, const BasicJson& payload,
                       std::function<void()> taken = {}) {
    FW_CHECK(check_event_name(event));
    if (!nesting_within(payload, kMaxNesting)) return fail(unwritable("event payload"));
    std::string text = payload.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
    std::shared_ptr<const std::vector<AppShared::Listener>> listeners;
    {
        std::lock_guard<std::mutex> lock(shared->listeners_mutex);
        listeners = shared->listeners;
    }
    for (const auto& listener : *listeners)
        if (listener.event == event) listener.handler(text);
    post_to_main([shared, name = std::string(event), text = std::move(text), taken = std::move(taken)]() mutable {
        deliver_event(*shared, name, text, [](const WindowImpl&) { return true; }, std::move(taken));
    });
    return {};
}

}  // namespace

Result<void> App::emit(std::string_view event, const Json& payload, std::function<void()> taken) const {
    return emit_json(shared_, event, payload, std::move(taken));
}

Result<void> App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const {
    return emit_json(shared_, event, payload);
}

std::uint64_t App::listen(std::string event, std::function<void(const std::string&)> handler) const {
    std::lock_guard<std::mutex> lock(shared_->listeners_mutex);
    auto next = std::make_shared<std::vector<AppShared::Listener>>(*shared_->listeners);
    next->push_back({++shared_->last_listener, std::move(event), std::move(handler)});
    shared_->listeners = std::move(next);
    return shared_->last_listener;
}

void App::unlisten(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(shared_->listeners_mutex);
    auto next = std::make_shared<std::vector<AppShared::Listener>>(*shared_->listeners);
    std::erase_if(*next, [id](const auto& l) { return l.id == id; });
    shared_->listeners = std::move(next);
}

}  // namespace fw
