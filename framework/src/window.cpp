/*
 * Builds GTK windows that each hold one WebKit view, keeps their recorded state in step with GTK
 * signals, and carries out the calls made on window handles. create_window_impl fills a
 * WindowImpl, connects the signal handlers to it and stores it in app.windows, whose entry keeps
 * it alive until on_destroy removes it. The Window methods hold a weak reference and reach the
 * object through with_window, which runs the work on the main thread and reports an error once the
 * window is gone. State and listeners are therefore touched on the main thread, without locks.
 */
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "internal.hpp"

namespace fw {

namespace {

constexpr std::string_view kWindowGone = "window not found";

// Walks a copy because a push_back during the loop could reallocate the vector under it. A
// listener added during an event first hears the next one.
void notify(WindowImpl& w, const WindowEvent& event) {
    auto listeners = w.window_listeners;  // a listener may add another
    for (auto& listener : listeners) listener(event);
}

// Serves both focus-in and focus-out; event->in tells them apart. FALSE lets GTK's own focus
// handling run as well.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    w.focused = event->in;
    notify(w, {WindowEvent::Kind::Focused, w.focused});
    return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    // new_window_state holds the full set of flags, not just the changed ones, so all three fields
    // can be overwritten on each event.
    w.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w.minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    int width, height;
    gtk_window_get_size(w.window, &width, &height);
    // A request stands until GTK reports exactly that size. After a request for 800x600, an event
    // at 640x480 keeps it and one at 800x600 drops it; from then on center_on_monitor goes by the
    // size GTK reports.
    if (w.requested_size == std::pair(width, height)) w.requested_size.reset();
    notify(w, {WindowEvent::Kind::Resized});
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    notify(w, {WindowEvent::Kind::CloseRequested});
    // TRUE stops GTK from destroying the window. Listeners hear CloseRequested even when closable
    // is false and the window stays.
    return !w.closable;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Committed is when the new page takes over from the old one. Acting at the start of a load
    // would be too early, as that load may still fail and leave the old page in place.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowImpl*>(data)->forget_document();
}

// A web process that ends under a window takes the document with it and
// leaves the window blank: the window loads its page again, though not more
// often than every few seconds, so that a page that brings the engine down at
// once cannot keep it busy. An end that the application asked for stays.
constexpr auto kReloadInterval = std::chrono::seconds(5);

// Both the immediate and the delayed path end here, so the time that the interval is measured from
// and the pending flag are updated together.
void reload(WindowImpl& w) {
    w.reload_pending = false;
    w.last_reload = std::chrono::steady_clock::now();
    webkit_web_view_reload(w.view);
}

// The first end reloads at once, as last_reload is still empty. With a reload at 0 s, an end at 2
// s waits 3 s more, while one at 7 s reloads immediately. Further ends during a wait start no
// second timer. forget_document runs in every case, even when no reload follows.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    w.forget_document();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !w.view) return;
    std::fprintf(stderr, "window %s: web process %s, reloading the page\n", w.label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed");
    if (w.reload_pending) return;
    auto now = std::chrono::steady_clock::now();
    if (!w.last_reload || now - *w.last_reload >= kReloadInterval) return reload(w);
    w.reload_pending = true;
    // Rounds up, so that the timer is not set short of the full interval: 2999.4 ms left becomes
    // 3000 ms.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*w.last_reload + kReloadInterval - now);
    // The handler has only a plain reference; the map supplies the shared pointer from which a
    // weak one is made, so a waiting reload does not keep a closed window alive.
    auto it = w.app->windows.find(w.label);
    if (it == w.app->windows.end()) return;
    post_to_main(
        [weak = std::weak_ptr<WindowImpl>(it->second)] {
            auto window = weak.lock();
            // The object can outlive its GTK window if something else still holds it; on_destroy
            // has then set view to null.
            if (window && window->view) reload(*window);
        },
        wait);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& w = *static_cast<WindowImpl*>(data);
    // Listeners run while the pointers are still set and the map entry is still there, so a
    // listener cannot yet create a new window under the same label.
    notify(w, {WindowEvent::Kind::Destroyed});
    // with_window and the delayed reload test these pointers to find out that the window is gone,
    // so they must be cleared even if the object lives on.
    w.window = nullptr;
    w.view = nullptr;
    auto it = w.app->windows.find(w.label);
    // Compares the pointer as well as the label, so that only this window's own entry is removed.
    if (it != w.app->windows.end() && it->second.get() == &w) {
        auto keep = it->second;  // outlive the erase
        w.app->windows.erase(it);
    }
}

void set_background(GtkWindow* window, WebKitWebView* view, const Rgba& c) {
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    // The view and the window behind it are coloured separately, so the colour also shows where
    // the view has not painted.
    webkit_web_view_set_background_color(view, &rgba);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    // CSS takes colour channels from 0 to 255 but alpha from 0 to 1: an alpha of 128 is written as
    // about 0.502.
    std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.r, c.g, c.b, c.a / 255.0);
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    // The provider is added to this window's style context alone, so the rule for "window" does
    // not colour other windows. The context keeps its own reference after css goes out of scope.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Sets the inner size; a window that may not be resized takes its size from its content.
void apply_size(WindowImpl& w, double width, double height) {
    // Adding 0.5 before the cut rounds to the nearest whole number for sizes of zero or more:
    // 799.6 becomes 800.
    int cw = int(width + 0.5), ch = int(height + 0.5);
    w.requested_size = std::pair(cw, ch);
    if (gtk_window_get_resizable(w.window)) {
        gtk_window_resize(w.window, cw, ch);
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(w.view), cw, ch);
        gtk_window_resize(w.window, cw, ch);
    }
}

// Centres at the size last asked for, which the window system may not have applied yet.
void center_on_monitor(WindowImpl& w) {
    GtkWindow* window = w.window;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // There is no GdkWindow before the window is realized, so the primary monitor stands in. That
    // may be null too, hence the fallback to the first monitor; with no monitor at all the window
    // stays where it is.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width, height;
    gtk_window_get_size(window, &width, &height);
    if (w.requested_size) std::tie(width, height) = *w.requested_size;
    // The offset of the work area matters on a second monitor: with an area of 1920x1040 at (1920,
    // 0), an 800x600 window goes to (2480, 220). A window larger than the area gets a negative
    // margin and overhangs evenly on both sides.
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

// Returns null and sets error when the label is taken. It calls GTK directly, without
// call_on_main, so it must run on the main thread.
std::shared_ptr<WindowImpl> create_window_impl(AppShared& app, WindowSpec spec, std::string& error) {
    if (app.windows.contains(spec.label)) {
        error = fmt::format("a window with the label `{}` already exists", spec.label);
        return nullptr;
    }
    auto w = std::make_shared<WindowImpl>();
    w->label = spec.label;
    w->app = &app;
    w->always_on_top = spec.always_on_top;
    w->closable = spec.closable;
    w->minimizable = spec.minimizable;
    w->maximizable = spec.maximizable;

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const auto& source : spec.init_scripts) {
        // These scripts run before the page's own, in the top frame only; embedded frames do not
        // get them. They are added before the first load so that the first page has them too.
        WebKitUserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }

    // Both properties can be set only at construction, so they are passed here and cannot be
    // changed on a finished view.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(),
                                           "user-content-manager", content.get(), nullptr));
    install_request_channel(*w);

    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = w->window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_accept_focus(window, spec.focused);
    gtk_window_set_focus_on_map(window, spec.focused);
    gtk_window_set_default_size(window, int(spec.width + 0.5), int(spec.height + 0.5));
    // A fixed-size window is held to what its content asks for, so the view must request the size
    // itself.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), int(spec.width + 0.5), int(spec.height + 0.5));
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = int(spec.min_size->first + 0.5);
        hints.min_height = int(spec.min_size->second + 0.5);
        // The mask makes GTK read only the two minimum fields; the others stay zero and unused.
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.maximized) gtk_window_maximize(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);
    if (spec.background) set_background(window, w->view, *spec.background);
    if (!spec.minimizable || !spec.maximizable)
        gtk_window_set_type_hint(window, spec.minimizable ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);

    // The container takes over the view's floating reference, so the view is destroyed with the
    // window and w->view is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    // The handlers get a pointer without a reference. It holds because the map entry made below
    // stays until on_destroy. They are connected before the window is shown, so its first state
    // and configure events are not missed.
    WindowImpl* raw = w.get();
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    app.windows.emplace(w->label, w);

    // The format supplies the slash after the host, so one leading slash is cut: "/index.html" and
    // "index.html" give the same address. Targets that are not local are used unchanged.
    std::string uri = spec.page.is_local
                          ? fmt::format("{}://{}/{}", kLocalScheme, kLocalHost,
                                        spec.page.target.starts_with('/') ? spec.page.target.substr(1) : spec.page.target)
                          : spec.page.target;
    webkit_web_view_load_uri(w->view, uri.c_str());
    // The page loads even if the window starts hidden; Window::show can bring it up later.
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
    return w;
}

// ---- the handle -------------------------------------------------------------------

namespace {

// Runs op with the live window on the main thread, or fails when it is gone.
template <class T, class Op>
Result<T> with_window(const std::weak_ptr<WindowImpl>& weak, Op op) {
    if (weak.expired()) return fail(std::string(kWindowGone));  // no need to ask the main loop
    return call_on_main([&]() -> Result<T> {
        auto w = weak.lock();
        // The window may go between the check above and this turn on the main thread, so it is
        // tested again, including for an object whose GTK window is already destroyed.
        if (!w || !w->window) return fail(std::string(kWindowGone));
        return op(*w);
    });
}

// For operations with no result of their own. Success means that the window existed and op ran,
// not that the window system granted the request.
template <class Op>
Result<void> window_op(const std::weak_ptr<WindowImpl>& weak, Op op) {
    return with_window<void>(weak, [&](WindowImpl& w) -> Result<void> {
        op(w);
        return {};
    });
}

}  // namespace

// The answer holds for the moment of the check; the window may close before the caller uses it, so
// the other methods check for themselves.
bool Window::alive() const {
    if (impl_.expired()) return false;
    return call_on_main([&] {
        auto w = impl_.lock();
        return w && w->window;
    });
}

Result<void> Window::show() const {
    return window_op(impl_, [](WindowImpl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
Result<void> Window::hide() const {
    return window_op(impl_, [](WindowImpl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
Result<void> Window::close() const {
    // Acts like the close button: it leads to on_delete, where listeners are told and a window
    // that is not closable stays open. Success therefore does not mean that the window has closed.
    return window_op(impl_, [](WindowImpl& w) { gtk_window_close(w.window); });
}
Result<void> Window::set_focus() const {
    return window_op(impl_, [](WindowImpl& w) {
        // Presenting raises the window, and shows it if hidden; the view then needs the focus for
        // keys to reach the page.
        gtk_window_present(w.window);
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}
Result<void> Window::set_always_on_top(bool on) const {
    return window_op(impl_, [on](WindowImpl& w) {
        // Recorded because is_always_on_top answers from this field: it gives what was last asked
        // for, not what the window manager did.
        w.always_on_top = on;
        gtk_window_set_keep_above(w.window, on);
    });
}
Result<void> Window::set_decorations(bool on) const {
    return window_op(impl_, [on](WindowImpl& w) { gtk_window_set_decorated(w.window, on); });
}
Result<void> Window::maximize() const {
    return window_op(impl_, [](WindowImpl& w) { gtk_window_maximize(w.window); });
}
Result<void> Window::unmaximize() const {
    return window_op(impl_, [](WindowImpl& w) { gtk_window_unmaximize(w.window); });
}
Result<void> Window::minimize() const {
    return window_op(impl_, [](WindowImpl& w) { gtk_window_iconify(w.window); });
}
Result<void> Window::set_fullscreen(bool on) const {
    return window_op(impl_, [on](WindowImpl& w) {
        on ? gtk_window_fullscreen(w.window) : gtk_window_unfullscreen(w.window);
    });
}
// Takes GTK units, before scaling, whereas inner_size reports scaled pixels: at a scale of 2,
// set_size(800, 600) ends up as 1600x1200 there.
Result<void> Window::set_size(double width, double height) const {
    return window_op(impl_, [=](WindowImpl& w) { apply_size(w, width, height); });
}
Result<void> Window::center() const {
    return window_op(impl_, [](WindowImpl& w) { center_on_monitor(w); });
}

Result<std::string> Window::title() const {
    return with_window<std::string>(impl_, [](WindowImpl& w) -> Result<std::string> {
        const char* t = gtk_window_get_title(w.window);
        return std::string(t ? t : "");
    });
}

Result<double> Window::scale_factor() const {
    return with_window<double>(impl_, [](WindowImpl& w) -> Result<double> {
        // GTK 3 gives whole factors here, so the result is 1.0 or 2.0 but not 1.5.
        return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
    });
}

Result<Size> Window::inner_size() const {
    return with_window<Size>(impl_, [](WindowImpl& w) -> Result<Size> {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        int width, height;
        gtk_window_get_size(w.window, &width, &height);
        return Size{double(width * scale), double(height * scale)};
    });
}

Result<Size> Window::outer_size() const {
    return with_window<Size>(impl_, [](WindowImpl& w) -> Result<Size> {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // A window not yet realized has no frame to measure, so the inner size is returned
        // instead.
        if (!gdk) {
            int width, height;
            gtk_window_get_size(w.window, &width, &height);
            return Size{double(width * scale), double(height * scale)};
        }
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return Size{double(frame.width * scale), double(frame.height * scale)};
    });
}

Result<Position> Window::inner_position() const {
    return with_window<Position>(impl_, [](WindowImpl& w) -> Result<Position> {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        int x = 0, y = 0;
        // The origin is the corner of the content, inside any frame the window manager draws.
        // Before the window is realized, the position GTK holds for the window is the nearest
        // answer.
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        else gtk_window_get_position(w.window, &x, &y);
        return Position{double(x * scale), double(y * scale)};
    });
}

Result<Position> Window::outer_position() const {
    return with_window<Position>(impl_, [](WindowImpl& w) -> Result<Position> {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        int x = 0, y = 0;
        gtk_window_get_position(w.window, &x, &y);
        return Position{double(x * scale), double(y * scale)};
    });
}

Result<bool> Window::is_visible() const {
    // Tells whether the window has been shown rather than whether it can be seen; a minimized one
    // still counts as visible.
    return with_window<bool>(impl_, [](WindowImpl& w) -> Result<bool> { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}
Result<bool> Window::is_maximized() const {
    return with_window<bool>(impl_, [](WindowImpl& w) -> Result<bool> { return bool(gtk_window_is_maximized(w.window)); });
}
Result<bool> Window::is_fullscreen() const {
    // Set by on_state, so just after set_fullscreen it can still give the old value until the
    // window system reports the change.
    return with_window<bool>(impl_, [](WindowImpl& w) -> Result<bool> { return w.fullscreen; });
}
Result<bool> Window::is_decorated() const {
    return with_window<bool>(impl_, [](WindowImpl& w) -> Result<bool> { return bool(gtk_window_get_decorated(w.window)); });
}
Result<bool> Window::is_always_on_top() const {
    return with_window<bool>(impl_, [](WindowImpl& w) -> Result<bool> { return w.always_on_top; });
}

Result<std::string> Window::url() const {
    return with_window<std::string>(impl_, [](WindowImpl& w) -> Result<std::string> {
        const char* uri = webkit_web_view_get_uri(w.view);
        if (!uri) return fail("the webview has no address");
        return std::string(uri);
    });
}

// True means that the window was there and the load was started; a page that then fails to load
// does not change the result.
bool Window::navigate(const std::string& url) const {
    return with_window<void>(impl_, [&](WindowImpl& w) -> Result<void> {
               webkit_web_view_load_uri(w.view, url.c_str());
               return {};
           }).has_value();
}

void Window::clear_all_browsing_data() const {
    (void)window_op(impl_, [](WindowImpl& w) {
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(w.view));
        // A time span of 0 covers data of any age. The data belongs to the web context, so windows
        // that share it lose theirs too. The work goes on after the call returns, and with no
        // callback its outcome is not reported.
        webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    });
}

// f runs on the main thread and borrows the view, which is destroyed with the window, so it should
// not keep the pointer without a reference of its own.
Result<void> Window::with_webview(std::function<void(WebKitWebView*)> f) const {
    return window_op(impl_, [&](WindowImpl& w) { f(w.view); });
}

Result<void> Window::on_window_event(std::function<void(const WindowEvent&)> listener) const {
    // If the window is gone, the listener is not stored and the caller gets the error. Stored
    // listeners are later called by notify on the main thread, so a slow one holds up the
    // interface.
    return window_op(impl_, [&](WindowImpl& w) { w.window_listeners.push_back(std::move(listener)); });
}

}  // namespace fw
