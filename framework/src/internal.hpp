// Framework internals shared by the GTK-side sources.
#pragma once

#include <atomic>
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

namespace fw {

// ---- the main thread ------------------------------------------------------

bool on_main_thread();
// Queues f on the main loop, in order with every other queued call.
void post_to_main(std::function<void()> f);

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

// ---- GObject ownership ------------------------------------------------------

template <class T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* adopt) : p(adopt) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~GObjectRef() { if (p) g_object_unref(p); }
    T* get() const { return p; }
};

// ---- task pools -------------------------------------------------------------

// Threads that run queued jobs. A fixed pool keeps `min` threads; a growing
// pool starts a thread whenever no idle one is waiting and lets idle threads
// go after a while.
class ThreadPool {
public:
    ThreadPool(std::size_t min_threads, bool growing) : min_(min_threads), growing_(growing) {}
    void submit(std::function<void()> job);

private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t min_, threads_ = 0, idle_ = 0;
    bool growing_;
};

// ---- windows and the application ---------------------------------------------

struct WindowImpl {
    std::string label;
    AppShared* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false, maximized = false, minimized = false, focused = false;
    bool always_on_top = false, closable = true, minimizable = true, maximizable = true;
    std::optional<std::pair<int, int>> requested_size;  // until the window system applies it
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    std::set<std::string, std::less<>> listened_events;
    std::string origin_address;  // the page address that `origin` was parsed from
    PageOrigin origin;
    std::set<std::pair<std::string, std::uint32_t>> app_listeners;
    std::vector<WebKitScriptMessageReply*> unanswered;  // requests dropped for a wrong key
    ~WindowImpl();
};

struct Module;

struct AppShared {
    std::weak_ptr<AppShared> self;
    AppContext context;
    std::mutex access_mutex;  // over context.access
    std::string invoke_key;
    std::string page_api;     // the page-API script with the key filled in
    InvokeHandler handler;
    const std::vector<Module>* modules = nullptr;

    GMainLoop* loop = nullptr;
    std::atomic<int> exit_status{0};
    WebKitWebContext* web_context = nullptr;
    JSCContext* js = nullptr;  // makes the values of command answers
    GdkPixbuf* default_icon = nullptr;

    std::mutex states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    // Main thread only.
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;

    ThreadPool workers{4, false};
    ThreadPool blocking{0, true};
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
void install_command_channel(WindowImpl& window, WebKitUserContentManager* content);
void register_local_scheme(AppShared& app);
// Delivers an event with its payload written as JSON to the listening pages
// of the windows that `target` accepts.
void deliver_event(AppShared& app, std::string_view event, const std::string& payload_json,
                   const std::function<bool(const WindowImpl&)>& target);
Result<void> check_event_name(std::string_view event);

}  // namespace fw
