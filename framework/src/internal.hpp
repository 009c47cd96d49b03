// Framework internals shared by the GTK-side sources.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fw/app.hpp"
#include "fw/handles.hpp"

namespace fw {

// ---- the main thread ------------------------------------------------------

bool on_main_thread();
// Queues f on the main loop, in order with every other queued call; after
// `delay`, when one is given.
void post_to_main(std::move_only_function<void()> f, std::chrono::milliseconds delay = {});
// Runs f now on the main thread, else queues it there.
inline void run_on_main(std::move_only_function<void()> f) {
    if (on_main_thread()) f();
    else post_to_main(std::move(f));
}

// Runs f on the main thread and waits for its result.
template <class F>
auto call_on_main(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return f();
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    post_to_main([&task] { task(); });
    return result.get();
}

// ---- task pools -------------------------------------------------------------

// Threads that run queued jobs in their order of arrival. A thread starts
// when a job finds none idle, up to `max_threads`; jobs beyond that wait in
// the queue. A thread that has been idle for a while ends.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t max_threads) : max_(max_threads) {}
    void submit(std::function<void()> job);

private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_, threads_ = 0, idle_ = 0;
};

// ---- windows and the application ---------------------------------------------

// The listeners that a window's current document registered, by event name
// and handler id: bounded in number and in name length, and dropped whole when
// the document goes.
class ListenerTable {
public:
    static constexpr std::size_t kMaxListeners = 1000;
    static constexpr std::size_t kMaxNameLength = 256;  // bytes

    Result<void> add(std::string_view event, std::uint32_t id);
    bool remove(std::string_view event, std::uint32_t id);  // whether it was there
    bool contains(std::string_view event) const { return by_event_.find(event) != by_event_.end(); }
    void clear() { by_event_.clear(), count_ = 0; }

private:
    std::map<std::string, std::set<std::uint32_t>, std::less<>> by_event_;
    std::size_t count_ = 0;
};

// What a window's document listens to: the events that the shell delivers
// (plugin:event|listen) and application-level events (plugin:app|
// register_listener), each table with its own bounds.
class PageListeners {
public:
    enum class Kind { Event, App };
    Result<void> add(Kind kind, std::string_view event, std::uint32_t id) { return table(kind).add(event, id); }
    bool remove(Kind kind, std::string_view event, std::uint32_t id) { return table(kind).remove(event, id); }
    // Whether the document takes deliveries of `event`.
    bool hears(std::string_view event) const { return events_.contains(event); }
    void clear() { events_.clear(), app_.clear(); }

private:
    ListenerTable& table(Kind kind) { return kind == Kind::Event ? events_ : app_; }
    ListenerTable events_, app_;
};

// The requests of a window, as the document that sent them stands: its
// address and parsed origin, the grants that applied to its commands, and
// the requests it sent with a wrong key, which are held unanswered.
class RequestChannel {
public:
    struct Permission {
        const PageOrigin& origin;
        std::optional<std::vector<const CommandGrant*>> grants;  // none: no grant applies
        bool app_manifest;  // whether the application has a permission manifest of its own
    };
    // What the tables say of `command` from the document at `page` in the
    // window labelled `label`.
    Permission authorize(const AccessTable& access, const std::string& command, const std::string& label,
                         const std::string& page);
    // Keeps a request with a wrong key, so that WebKit does not answer for
    // us, until the document goes or too many pile up (then the oldest goes).
    void hold_unanswered(GObjectPtr<WebKitUserMessage> message);
    void forget_document() { unanswered_.clear(); }

private:
    static constexpr std::size_t kMaxUnanswered = 256;
    const PageOrigin& origin_of(const std::string& page);

    std::string address_;  // the page address that origin_ was parsed from
    PageOrigin origin_;
    // The grants that applied to commands from the document at address_.
    std::map<std::string, std::vector<const CommandGrant*>, std::less<>> granted_;
    std::vector<GObjectPtr<WebKitUserMessage>> unanswered_;
};

struct WindowImpl {
    std::string label;
    AppShared* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false, maximized = false, minimized = false, focused = false;
    bool always_on_top = false, closable = true, minimizable = true, maximizable = true;
    std::optional<std::pair<int, int>> requested_size;  // until the window system applies it
    std::vector<std::function<void(const WindowEvent&)>> window_listeners;
    RequestChannel requests;
    PageListeners page_listeners;
    std::optional<std::chrono::steady_clock::time_point> last_reload;  // after its web process ended
    bool reload_pending = false;

    // What the window's document kept in the shell goes with it.
    void forget_document() {
        requests.forget_document();
        page_listeners.clear();
    }
};

struct Module;

struct AppShared {
    std::weak_ptr<AppShared> self;
    AppContext context;
    std::string invoke_key;
    InvokeHandler handler;
    const std::vector<Module>* modules = nullptr;

    GMainLoopPtr loop;
    std::atomic<int> exit_status{0};
    GObjectPtr<WebKitWebContext> web_context;
    GObjectPtr<GdkPixbuf> default_icon;

    struct Listener {
        std::uint64_t id;
        std::string event;
        std::function<void(const std::string&)> handler;
    };
    // The application's own listeners, replaced whole on every change so
    // that an emit can call them without holding the mutex.
    std::mutex listeners_mutex;
    std::shared_ptr<const std::vector<Listener>> listeners = std::make_shared<std::vector<Listener>>();
    std::uint64_t last_listener = 0;

    std::mutex states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    // Main thread only.
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;

    ThreadPool workers{kTaskWorkers};
    // One pool per kind of blocking job, made when its first job comes.
    std::mutex blocking_mutex;
    std::unordered_map<const JobKind*, std::unique_ptr<ThreadPool>> blocking;
    ThreadPool& blocking_pool(const JobKind& kind);
    std::atomic<std::uint64_t> task_ids{0};
};

// A page-service module of the framework ("plugin:<name>|<command>").
struct ModuleCall {
    App app;
    Window window;
    std::shared_ptr<WindowImpl> caller;
    const Args& args;
};
struct Module {
    std::string_view name;
    std::map<std::string, std::function<Result<Json>(ModuleCall&)>, std::less<>> commands;
};
const std::vector<Module>& core_modules();

std::shared_ptr<WindowImpl> create_window_impl(AppShared& app, WindowSpec spec, std::string& error);

// ---- the request path ---------------------------------------------------------

// Takes the window's requests from its webview, checks each and hands it on.
void install_request_channel(WindowImpl& window);
// Holds a channel message until its last holder lets go, which happens on the
// main thread: its reply goes to it, and in-place texts point into it.
std::shared_ptr<WebKitUserMessage> hold_message(WebKitUserMessage* message);
// The responder that answers the page's call through the message's reply.
Responder page_responder(std::shared_ptr<WebKitUserMessage> message);

// ---- events, local pages -------------------------------------------------------

// Delivers an event with its payload written as JSON to the listening pages
// of the windows that `target` accepts. `taken`, when given, runs on the main
// thread once every one of those pages has run its listeners for it (or
// failed to), at once when no page listens.
void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target, std::function<void()> taken = {});
Result<void> check_event_name(std::string_view event);

void register_local_scheme(AppShared& app);

}  // namespace fw
