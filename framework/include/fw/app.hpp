// The application: GTK main loop, windows with one webview each, the typed
// state registry, the task runtime, events to pages and the request path from
// the page's invoke function to the application's handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "fw/acl.hpp"
#include "fw/args.hpp"
#include "fw/context.hpp"
#include "fw/result.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace fw {

struct AppShared;
struct WindowImpl;

// The first page of a window: a local page path ("splash.html") or a parsed
// remote address.
struct Page {
    static Page local(std::string path) { return Page{true, std::move(path)}; }
    static Page remote(const Url& url) { return Page{false, url.href()}; }
    bool is_local = false;
    std::string target;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSpec {
    std::string label;
    Page page;
    std::string title;
    double width = 800, height = 600;  // inner size, logical pixels
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool center = false;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focused = true;
    bool minimizable = true, maximizable = true, closable = true;
    std::optional<Rgba> background;
    std::vector<std::string> init_scripts;  // top-level frame, before the page's own scripts
};

struct WindowEvent {
    enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed } kind;
    bool focused = false;
};

struct Size { double width = 0, height = 0; };
struct Position { double x = 0, y = 0; };

// A cheap, copyable handle to a window; safe to use from any thread and after
// the window is gone (operations then fail with a text).
class Window {
public:
    Window() = default;
    explicit Window(std::weak_ptr<WindowImpl> impl, std::string label)
        : impl_(std::move(impl)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    bool alive() const;

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> close() const;  // a close request, like the title bar's button
    Result<void> set_focus() const;
    Result<void> set_always_on_top(bool on) const;
    Result<void> set_decorations(bool on) const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> minimize() const;
    Result<void> set_fullscreen(bool on) const;
    Result<void> set_size(double width, double height) const;  // inner, logical
    Result<void> center() const;

    Result<std::string> title() const;
    Result<Size> inner_size() const;  // physical pixels
    Result<Size> outer_size() const;
    Result<Position> inner_position() const;
    Result<Position> outer_position() const;
    Result<double> scale_factor() const;
    Result<bool> is_visible() const;
    Result<bool> is_maximized() const;
    Result<bool> is_fullscreen() const;
    Result<bool> is_decorated() const;
    Result<bool> is_always_on_top() const;

    // The address of the webview's top-level document.
    Result<std::string> url() const;
    // Whether the event loop took the request.
    bool navigate(const std::string& url) const;
    // Every kind of website data of the webview's context, for all time.
    void clear_all_browsing_data() const;
    // Runs f with the platform webview on the main thread.
    Result<void> with_webview(std::function<void(WebKitWebView*)> f) const;
    Result<void> on_window_event(std::function<void(const WindowEvent&)> listener) const;

private:
    std::weak_ptr<WindowImpl> impl_;
    std::string label_;
};

// The task runtime's workers, which run tasks. A task never waits on them:
// what blocks goes to the blocking jobs' threads.
inline constexpr std::size_t kTaskWorkers = 4;

// A kind of blocking job. Jobs of one kind wait in a queue of their own and
// run on at most `threads` threads of their own, so that a flood or a hang of
// one kind never holds up a job of another kind. A kind is a static object:
// its address tells it apart.
struct JobKind {
    std::string_view name;
    std::size_t threads;
};

// A cheap, copyable handle to the running application, usable from any thread.
class App {
public:
    App() = default;
    explicit App(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

    // Registers a shared state object; a type that is already registered keeps its first object.
    template <class T>
    void manage(std::shared_ptr<T> state) const { manage_any(typeid(T), std::move(state)); }
    template <class T>
    std::shared_ptr<T> try_state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }
    // The state under a command's parameter name, or the missing-state text.
    template <class T>
    Result<std::shared_ptr<T>> state(std::string_view param, std::string_view command) const {
        if (auto s = try_state<T>()) return s;
        return fail(missing_state(param, command));
    }

    Result<Window> create_window(WindowSpec spec) const;
    std::optional<Window> window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Delivers an event to every listening page and to the application's own
    // listeners; fails when the name is refused. `taken`, when given, runs on
    // the main thread once every page that listens to the event has run its
    // listeners for this one (at once when none listens); not at all when the
    // emit fails. An emitter can bound with it the events that pages have not
    // taken yet.
    Result<void> emit(std::string_view event, const Json& payload, std::function<void()> taken = {}) const;
    // The same for a payload whose fields keep their order.
    Result<void> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;
    // An application-side listener: called on the emitting thread with the
    // payload as JSON text, until unlisten with the id it answers.
    std::uint64_t listen(std::string event, std::function<void(const std::string& payload)> handler) const;
    void unlisten(std::uint64_t id) const;
    // Asks the event loop to end, at once or `after` a while; run() then
    // returns status.
    void exit(int status, std::chrono::milliseconds after = {}) const;

    // Runs a task on the runtime's workers.
    void spawn(std::function<void()> task) const;
    // Hands a blocking job to the threads of its kind and returns at once.
    // Once the job is over, `then` runs on a worker with its outcome: the
    // job's own answer, or "task {} panicked" when it threw. Jobs beyond the
    // kind's threads wait in their order of arrival, behind jobs of their
    // own kind only. Nothing ever waits for a job: a task with blocking work
    // ends by handing it over and goes on in `then`, so it holds no worker
    // meanwhile.
    void run_blocking(const JobKind& kind, std::function<Result<Json>()> job,
                      std::function<void(Result<Json>)> then) const;

    const AppContext& context() const;
    static std::string missing_state(std::string_view param, std::string_view command);

private:
    void manage_any(std::type_index type, std::shared_ptr<void> state) const;
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::shared_ptr<AppShared> shared_;
};

// Answers one page request, once, from any thread: the first answer counts,
// later ones are dropped.
class Responder {
public:
    // Where the answer goes: the page's pending call, or whatever else
    // (a test, a tool) made the request.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void resolve(const Json& value) = 0;
        virtual void reject(const std::string& text) = 0;

    private:
        friend class Responder;
        std::atomic<bool> answered_{false};
    };

    Responder() = default;
    explicit Responder(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
    void resolve(const Json& value) const {
        if (sink_ && !sink_->answered_.exchange(true)) sink_->resolve(value);
    }
    void reject(const std::string& text) const {
        if (sink_ && !sink_->answered_.exchange(true)) sink_->reject(text);
    }
    // Resolves with the value or rejects with the error.
    void settle(const Result<Json>& result) const { result ? resolve(*result) : reject(result.error()); }

private:
    std::shared_ptr<Sink> sink_;
};

// What the application's invoke handler receives for a permitted command.
struct PageRequest {
    std::string command;
    Body body;
    std::string page;  // the address of the document that sent it
    Window window;     // the calling window; its webview carries the same label
    App app;
    std::vector<const CommandGrant*> grants;  // the grants that applied
    Responder responder;
    InPlaceTexts texts;  // texts of the arguments that stayed in the request
    // When the request arrived: deadlines count from here, not from when a
    // thread got to the command's work.
    std::chrono::steady_clock::time_point called = std::chrono::steady_clock::now();

    Args args() const { return Args(command, body, &texts); }
};

// Returns true when it knows the command (it then answers through the responder).
using InvokeHandler = std::function<bool(PageRequest&)>;
using SetupHook = std::function<Result<void>(App)>;

class Builder {
public:
    Builder();  // makes the per-process invoke key
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    const std::string& invoke_key() const { return key_; }

    struct Error {
        enum class Kind { Gtk, Runtime, Setup } kind;
        std::string text;
    };
    // Initialises GTK, registers the core page services, calls the setup hook
    // and runs the main loop; the exit status, or why it could not run.
    std::expected<int, Error> run(AppContext context);

private:
    std::string key_;
    InvokeHandler handler_;
    SetupHook setup_;
};

// The scheme under which the embedded local pages are served, and their host.
inline constexpr std::string_view kLocalScheme = "shell";
inline constexpr std::string_view kLocalHost = "localhost";

}  // namespace fw
