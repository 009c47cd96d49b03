#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <system_error>

#include "fw/channel_protocol.hpp"
#include "fw/private_folder.hpp"
#include "fw/z85.hpp"
#include "internal.hpp"

namespace fw {

// ---- the main thread ------------------------------------------------------

namespace {
std::atomic<GThread*> g_main_thread{nullptr};
}

bool on_main_thread() { return g_thread_self() == g_main_thread.load(); }

void post_to_main(std::move_only_function<void()> f, std::chrono::milliseconds delay) {
    // Always queued (never run on the calling thread, as an invoke on an
    // unowned context would be), in order with every other posted call.
    using Call = std::move_only_function<void()>;
    GSourcePtr source(delay.count() > 0 ? g_timeout_source_new(guint(delay.count())) : g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            unbox<Call>(data)();
            return G_SOURCE_REMOVE;
        },
        box<Call>(std::move(f)), boxed_destroy<Call>);
    g_source_attach(source.get(), nullptr);
}

// ---- task pools -------------------------------------------------------------

void ThreadPool::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_ == max_) {
        ready_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    try {
        std::thread(&ThreadPool::work, this).detach();
    } catch (const std::system_error& e) {
        // The queue would wait for a thread that never comes.
        std::fprintf(stderr, "cannot start a pool thread: %s\n", e.what());
        std::abort();
    }
}

void ThreadPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = ready_.wait_for(lock, std::chrono::seconds(10), [&] { return !jobs_.empty(); });
        --idle_;
        if (!woke) {
            --threads_;
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The job's own caller has no answer; the pool goes on.
            std::fprintf(stderr, "task failed: %s\n", exception_message().c_str());
        }
        job = nullptr;  // what it held goes outside the lock: it may submit again
        lock.lock();
    }
}

// ---- application handle -------------------------------------------------------

void App::manage_any(std::type_index type, std::shared_ptr<void> state) const {
    std::lock_guard<std::mutex> lock(shared_->states_mutex);
    shared_->states.try_emplace(type, std::move(state));
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
    std::lock_guard<std::mutex> lock(shared_->states_mutex);
    auto it = shared_->states.find(type);
    return it == shared_->states.end() ? nullptr : it->second;
}

std::string App::missing_state(std::string_view param, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        param, command);
}

const AppContext& App::context() const { return shared_->context; }

Result<Window> App::create_window(WindowSpec spec) const {
    return call_on_main([&]() -> Result<Window> {
        std::string error;
        auto impl = create_window_impl(*shared_, std::move(spec), error);
        if (!impl) return fail(error);
        return Window(impl, impl->label);
    });
}

std::optional<Window> App::window(std::string_view label) const {
    return call_on_main([&]() -> std::optional<Window> {
        auto it = shared_->windows.find(label);
        if (it == shared_->windows.end()) return std::nullopt;
        return Window(it->second, it->second->label);
    });
}

std::vector<Window> App::windows() const {
    return call_on_main([&] {
        std::vector<Window> out;
        for (auto& [label, impl] : shared_->windows) out.emplace_back(impl, label);
        return out;
    });
}

void App::exit(int status, std::chrono::milliseconds after) const {
    post_to_main(
        [shared = shared_, status] {
            shared->exit_status = status;
            if (shared->loop) g_main_loop_quit(shared->loop.get());
        },
        after);
}

void App::spawn(std::function<void()> task) const { shared_->workers.submit(std::move(task)); }

ThreadPool& AppShared::blocking_pool(const JobKind& kind) {
    std::lock_guard<std::mutex> lock(blocking_mutex);
    auto& pool = blocking[&kind];
    if (!pool) pool = std::make_unique<ThreadPool>(kind.threads);
    return *pool;
}

void App::run_blocking(const JobKind& kind, std::function<Result<Json>()> job,
                       std::function<void(Result<Json>)> then) const {
    std::uint64_t id = ++shared_->task_ids;
    shared_->blocking_pool(kind).submit([shared = shared_, id, job = std::move(job), then = std::move(then)]() mutable {
        Result<Json> outcome;
        try {
            outcome = job();
        } catch (...) {
            outcome = fail(fmt::format("task {} panicked", id));
        }
        job = nullptr;
        shared->workers.submit([then = std::move(then), outcome = std::move(outcome)]() mutable {
            then(std::move(outcome));
        });
    });
}

// ---- builder ------------------------------------------------------------------

Builder::Builder() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("random source failed: " + os_error(errno));
        got += std::size_t(n);
    }
    key_ = z85_encode(bytes);
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

namespace {

GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
    if (icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) return nullptr;
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                           int(icon.height), int(icon.width) * 4));
}

std::string data_folder(const std::string& identifier) {
    const char* xdg = g_getenv("XDG_DATA_HOME");
    std::string base = xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/.local/share";
    return base + "/" + identifier;
}

// The folder that the page channel is loaded from: the installed one, found
// beside the executable; the build tree's for an executable of the build
// tree that has none beside it.
Result<std::string> page_channel_folder() {
    // The kernel's own path of the executable holds no links, and it holds
    // even where the file is gone or hidden by a later mount.
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot find the running executable: " + os_error(error.value()));
    std::filesystem::path installed = (exe.parent_path() / FW_WEB_EXTENSION_RELATIVE_DIR).lexically_normal();
    std::filesystem::path folder = std::filesystem::canonical(installed, error);
    if (!error) return folder.string();
    if (error == std::errc::no_such_file_or_directory && exe.string().starts_with(FW_BUILD_DIR "/"))
        return std::string(FW_WEB_EXTENSION_DIR);
    return installed.string();  // refused by the check, which names what is wrong with it
}

// Every web process of the application loads every module of the page
// channel's folder and hands each the invoke key and the page-API scripts,
// so nobody but root and this account may change what that folder holds.
Result<void> load_page_channel(AppShared& app) {
    FW_TRY(folder, page_channel_folder());
    if (auto ok = check_private_folder(folder, FW_WEB_EXTENSION_FILE, ::geteuid()); !ok)
        return fail(fmt::format("cannot use the page channel folder {}: {}", folder, ok.error()));
    webkit_web_context_set_web_extensions_directory(app.web_context.get(), folder.c_str());
    GVariantBuilder scripts;
    g_variant_builder_init(&scripts, G_VARIANT_TYPE_STRING_ARRAY);
    if (app.context.config.with_global_api && app.context.global_api_scripts)
        for (const std::string& script : *app.context.global_api_scripts)
            g_variant_builder_add(&scripts, "s", script.c_str());
    // The builder ends in the new value, which the context takes over.
    webkit_web_context_set_web_extensions_initialization_user_data(
        app.web_context.get(), g_variant_new(channel::kSetupType, app.invoke_key.c_str(), &scripts));
    return {};
}

}  // namespace

std::expected<int, Builder::Error> Builder::run(AppContext context) {
    g_main_thread = g_thread_self();
    GError* raw_error = nullptr;
    bool gtk_ready = gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error);
    GErrorPtr gtk_error(raw_error);
    if (!gtk_ready) return std::unexpected(Error{Error::Kind::Gtk, gtk_error ? gtk_error->message : "cannot open display"});

    auto shared = std::make_shared<AppShared>();
    shared->self = shared;
    shared->context = std::move(context);
    shared->invoke_key = key_;
    shared->handler = std::move(handler_);
    shared->modules = &core_modules();
    std::string folder = data_folder(shared->context.config.identifier);
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr));
    shared->web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    std::string cookies = folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    if (auto ok = load_page_channel(*shared); !ok) return std::unexpected(Error{Error::Kind::Runtime, ok.error()});
    register_local_scheme(*shared);

    if (shared->context.default_window_icon)
        if ((shared->default_icon = icon_pixbuf(*shared->context.default_window_icon)))
            gtk_window_set_default_icon(shared->default_icon.get());

    // The setup hook runs once the loop runs; its error ends the loop.
    shared->loop.reset(g_main_loop_new(nullptr, FALSE));
    std::optional<std::string> setup_error;
    post_to_main([&] {
        if (!setup_) return;
        if (auto ok = setup_(App(shared)); !ok) {
            setup_error = ok.error();
            g_main_loop_quit(shared->loop.get());
        }
    });
    g_main_loop_run(shared->loop.get());
    if (setup_error) return std::unexpected(Error{Error::Kind::Setup, *setup_error});
    // Other threads may still hold handles to the application: it stays for
    // the rest of the process, which ends with this status.
    // (deliberately never destroyed: pool threads wait on its members).
    new std::shared_ptr<AppShared>(shared);
    return shared->exit_status.load();
}

}  // namespace fw
