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
void post_to_main(std::function<void()> f, std::chrono::milliseconds delay = {});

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

struct WindowImpl {
    std::string label;
    AppShared* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false, maximized = false, minimized = false, focused = false;
    bool always_on_top = false, closable = true, minimizable = true, maximizable = true;
    std::optional<std::pair<int, int>> requested_size;  // until the window system applies it
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    ListenerTable event_listeners;  // plugin:event|listen
    std::string origin_address;  // the page address that `origin` was parsed from
    PageOrigin origin;
    // The grants that applied to commands from the document at origin_address.
    std::map<std::string, std::vector<const CommandGrant*>, std::less<>> granted;
    ListenerTable app_listeners;    // plugin:app|register_listener
    std::vector<GObjectPtr<WebKitUserMessage>> unanswered;  // requests dropped for a wrong key
    std::optional<std::chrono::steady_clock::time_point> last_reload;  // after its web process ended
    bool reload_pending = false;
};

struct Module;

struct AppShared {
    std::weak_ptr<AppShared> self;
    AppContext context;
    std::string invoke_key;
    InvokeHandler handler;
    const std::vector<Module>* modules = nullptr;

    GMainLoop* loop = nullptr;
    std::atomic<int> exit_status{0};
    WebKitWebContext* web_context = nullptr;
    GdkPixbuf* default_icon = nullptr;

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
    ThreadPool blocking{kBlockingThreads};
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
void install_command_channel(WindowImpl& window);
void register_local_scheme(AppShared& app);
// Delivers an event with its payload written as JSON to the listening pages
// of the windows that `target` accepts. `taken`, when given, runs on the main
// thread once every one of those pages has run its listeners for it (or
// failed to), at once when no page listens.
void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target, std::function<void()> taken = {});
Result<void> check_event_name(std::string_view event);

}  // namespace fw
