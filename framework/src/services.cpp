// The framework's core page services, reached as "plugin:<module>|<command>".
#include <filesystem>
#include <fmt/format.h>

#include "internal.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Commands = decltype(Module::commands);
using Command = Commands::mapped_type;

// Answers the page's built-in commands on paths, events, windows, webviews and the application.
// Each module is a table from command name to handler, and core_modules gathers the tables for the
// request path, which finds the module, then the command, and runs the handler with the caller's
// window, the application handle and the arguments. A handler's value resolves the page's call and
// its error rejects it with that text. Handlers run inside the webview's message signal, so they
// can use GTK directly, but a slow one holds up the interface.
constexpr std::string_view kFrameworkVersion = "0.1.0";

// ---- helpers ---------------------------------------------------------------------

Result<std::shared_ptr<WindowImpl>> target_window(ModuleCall& call) {
    // The argument "label" is optional: without it a command acts on the window that sent the
    // request.
    FW_TRY(label, call.args.opt<std::string>("label"));
    if (!label) return call.caller;
    auto it = call.caller->app->windows.find(*label);
    // An entry can still be in the table with no GTK window behind it; it counts as not found,
    // because the getters pass w.window straight to GTK.
    if (it == call.caller->app->windows.end() || !it->second->window) return fail("window not found");
    return it->second;
}

// A command that reads one property of the target window.
template <class Get>
Command window_getter(Get get) {
    // The shared pointer from target_window keeps the window's state alive while get runs, and a
    // failed lookup becomes the command's answer without get being called.
    return [get](ModuleCall& call) -> Result<Json> {
        FW_TRY(w, target_window(call));
        return get(*w);
    };
}

// One that answers a flag of the target window.
Command window_flag(bool (*get)(WindowImpl&)) {
    // Takes a plain function pointer, so the lambdas in the command table can't capture; whatever
    // they need must come from the window itself.
    return window_getter([get](WindowImpl& w) -> Result<Json> { return Json(get(w)); });
}

// A braced list of name and value pairs becomes a JSON object. The two to_json overloads below
// rely on these helpers, so measured values and monitor values share one shape.
Json size_json(double width, double height) { return {{"height", height}, {"width", width}}; }
Json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }
Json to_json(const Size& s) { return size_json(s.width, s.height); }
Json to_json(const Position& p) { return position_json(p.x, p.y); }

// One that answers a size or position of the target window, as its handle measures it.
template <auto Measure>
Result<Json> window_measure(ModuleCall& call) {
    // Measure is a member function of Window fixed at compile time, which makes each instance a
    // plain function that fits in the table. Its result type, Size or Position, selects the
    // to_json overload.
    FW_TRY(w, target_window(call));
    FW_TRY(value, (Window(w, w->label).*Measure)());
    return to_json(value);
}

// Describes a monitor, or gives JSON null when there is none, so callers can pass on whatever GDK
// returned without checking it first.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK reports geometry in logical pixels, while the page gets physical ones, so positions and
    // sizes are multiplied: a 1920 by 1080 geometry at scale 2 is answered as 3840 by 2160.
    int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK may not know the model; the name is then null, since a string can't be built from a null
    // pointer.
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? Json(model) : Json(nullptr)},
            {"position", position_json(geometry.x * scale, geometry.y * scale)},
            {"scaleFactor", double(scale)},
            {"size", size_json(geometry.width * scale, geometry.height * scale)},
            {"workArea",
             {{"position", position_json(work.x * scale, work.y * scale)},
              {"size", size_json(work.width * scale, work.height * scale)}}}};
}

GdkMonitor* monitor_of(WindowImpl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window that isn't realized yet has no GdkWindow to locate, so the primary monitor stands
    // in for it. That may be null too, which monitor_json accepts.
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

GdkDisplay* display_of(ModuleCall& call) { return gtk_widget_get_display(GTK_WIDGET(call.caller->window)); }

Result<Json> unsupported(std::string_view what) { return fail(fmt::format("{} are not supported by this shell", what)); }

// ---- path -------------------------------------------------------------------------

// A command that answers something of the path in the argument "path".
template <class F>
Command path_command(F f) {
    // Reads "path" before calling f, so f runs only with a usable path. The call is passed along
    // for handlers that read more arguments, as basename does with "ext".
    return [f](ModuleCall& c) -> Result<Json> {
        FW_TRY(path, c.args.get<std::string>("path"));
        return f(c, fs::path(path));
    };
}

// An empty variable counts as unset. With XDG_CACHE_HOME empty and the home directory /home/u, the
// cache directory is /home/u/.cache.
std::string base_dir(const char* variable, const std::string& fallback) {
    const char* value = g_getenv(variable);
    return value && *value ? value : std::string(g_get_home_dir()) + fallback;
}

// Maps a directory name used by pages to a path, without creating it or checking that it exists.
// Application directories add the identifier to the base: with default settings and home /home/u,
// "appLog" gives /home/u/.local/share/<identifier>/logs.
Result<std::string> directory(std::string_view name, const std::string& identifier) {
    std::string home = g_get_home_dir();
    std::string data = base_dir("XDG_DATA_HOME", "/.local/share");
    std::string config = base_dir("XDG_CONFIG_HOME", "/.config");
    std::string cache = base_dir("XDG_CACHE_HOME", "/.cache");
    // GLib returns null for a user directory that isn't configured, and otherwise a string it
    // owns, hence the copy. The lookup happens only for the name asked for.
    auto user = [](GUserDirectory d) -> Result<std::string> {
        const char* dir = g_get_user_special_dir(d);
        if (!dir) return fail("unknown path");
        return std::string(dir);
    };
    if (name == "home") return home;
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "data" || name == "localData") return data;
    if (name == "config") return config;
    if (name == "cache") return cache;
    if (name == "appData" || name == "appLocalData") return data + "/" + identifier;
    if (name == "appConfig") return config + "/" + identifier;
    if (name == "appCache") return cache + "/" + identifier;
    if (name == "appLog") return data + "/" + identifier + "/logs";
    if (name == "desktop") return user(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return user(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return user(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return user(G_USER_DIRECTORY_PICTURES);
    if (name == "video") return user(G_USER_DIRECTORY_VIDEOS);
    if (name == "audio") return user(G_USER_DIRECTORY_MUSIC);
    if (name == "public") return user(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template") return user(G_USER_DIRECTORY_TEMPLATES);
    return fail(fmt::format("unknown directory `{}`", name));
}

Result<Json> basename(ModuleCall& c, const fs::path& path) {
    // The suffix is compared as plain text, dot included: for "/a/report.txt", ".txt" leaves
    // "report" while "txt" leaves "report.". A suffix that doesn't match leaves the name whole.
    std::string name = path.filename().string();
    if (auto ext = c.args.opt<std::string>("ext"); ext && *ext && name.ends_with(**ext))
        name.resize(name.size() - (*ext)->size());
    return Json(name);
}

Result<Json> extname(ModuleCall&, const fs::path& path) {
    // Only the last extension counts, so "a.tar.gz" gives "gz". A leading dot starts no extension:
    // ".bashrc" ends in the error below.
    std::string ext = path.extension().string();
    if (ext.empty()) return fail("the path has no extension");
    // Drops the dot that std::filesystem keeps; the check above ensures there is a character to
    // drop.
    return Json(ext.substr(1));
}

Result<Json> join(ModuleCall& c) {
    FW_TRY(parts, c.args.get<std::vector<std::string>>("paths"));
    fs::path joined;
    for (const auto& part : parts) joined /= part;
    // Normalizing works on the text alone and never touches the disk: "a", "..", "b" becomes "b",
    // whether or not "a" exists or is a link.
    return Json(joined.lexically_normal().string());
}

Result<Json> resolve(ModuleCall& c) {
    FW_TRY(parts, c.args.get<std::vector<std::string>>("paths"));
    std::error_code ec;
    // The overload with an error code doesn't throw; a working directory that has been removed
    // becomes a normal error for the page.
    fs::path resolved = fs::current_path(ec);
    if (ec) return fail(os_error(ec.value()));
    // Appending an absolute part replaces what came before, so the last absolute part wins: from
    // /work, the parts "a", "/b", "c" resolve to /b/c.
    for (const auto& part : parts) resolved /= part;
    return Json(resolved.lexically_normal().string());
}

Result<Json> resolve_directory(ModuleCall& c) {
    FW_TRY(name, c.args.get<std::string>("directory"));
    FW_TRY(path, c.args.opt<std::string>("path"));
    FW_TRY(dir, directory(name, c.app.context().config.identifier));
    // Only a joined path is normalized; without "path" the directory is answered exactly as found.
    return Json(path ? (fs::path(dir) / *path).lexically_normal().string() : dir);
}

Commands path_commands() {
    // Adapts handlers that need just the path to the form path_command calls, dropping the call
    // argument.
    auto text = [](auto f) { return path_command([f](ModuleCall&, const fs::path& p) -> Result<Json> { return f(p); }); };
    return {
        {"basename", path_command(basename)},
        {"dirname", text([](const fs::path& p) { return Json(p.parent_path().string()); })},
        {"extname", path_command(extname)},
        {"is_absolute", text([](const fs::path& p) { return Json(p.is_absolute()); })},
        {"join", join},
        {"normalize", text([](const fs::path& p) { return Json(p.lexically_normal().string()); })},
        {"resolve", resolve},
        {"resolve_directory", resolve_directory},
    };
}

// ---- event ---------------------------------------------------------------------------

using Kind = PageListeners::Kind;

// Shared by emit and emit_to: the filter decides which windows may receive the event, and
// deliver_event further skips those whose page has no listener for it. The name is checked before
// the payload is read, so a bad name sends nothing.
Result<Json> emit_from_page(ModuleCall& c, const std::function<bool(const WindowImpl&)>& target) {
    FW_TRY(event, c.args.get<std::string>("event"));
    FW_CHECK(check_event_name(event));
    FW_TRY(payload, c.args.value("payload"));
    // The payload travels as JSON text inside the delivery script. Invalid UTF-8 is replaced,
    // where the default mode of dump would throw.
    deliver_event(*c.caller->app, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), target);
    return Json(nullptr);
}

// Records the page's handler number under the event name for the calling window. Name and number
// are both checked first, so a failed call leaves the listeners unchanged.
Result<Json> listen(ModuleCall& c) {
    FW_TRY(event, c.args.get<std::string>("event"));
    FW_CHECK(check_event_name(event));
    FW_TRY(handler, c.args.get<std::uint32_t>("handler"));
    FW_CHECK(c.caller->page_listeners.add(Kind::Event, event, handler));
    // The handler number doubles as the event id that the page hands back to unlisten.
    return Json(handler);
}

Result<Json> unlisten(ModuleCall& c) {
    FW_TRY(event, c.args.get<std::string>("event"));
    FW_TRY(id, c.args.get<std::uint32_t>("eventId"));
    // The result is ignored on purpose of the interface: removing a listener that is already gone
    // succeeds, unlike remove_listener in the app module.
    c.caller->page_listeners.remove(Kind::Event, event, id);
    return Json(nullptr);
}

Result<Json> emit(ModuleCall& c) { return emit_from_page(c, [](const WindowImpl&) { return true; }); }

Result<Json> emit_to(ModuleCall& c) {
    FW_TRY(target, c.args.value("target"));
    // The target is either a label or an object with a string "label": "main" and {"label":
    // "main"} reach the same window. Other shapes fall back to an empty label instead of an error.
    std::string label = target.is_string()                                    ? target.get<std::string>()
                        : target.is_object() && target["label"].is_string() ? target["label"].get<std::string>()
                                                                              : "";
    // The label is captured by value, so the filter doesn't depend on this function's locals. A
    // label that matches no window still answers success with nothing delivered.
    return emit_from_page(c, [label](const WindowImpl& w) { return w.label == label; });
}

Commands event_commands() {
    return {{"listen", listen}, {"unlisten", unlisten}, {"emit", emit}, {"emit_to", emit_to}};
}

// ---- window ---------------------------------------------------------------------------

Result<Json> not_here(ModuleCall&) { return fail("not supported on this platform"); }

Result<Json> available_monitors(ModuleCall& c) {
    GdkDisplay* display = display_of(c);
    // Starts as an array, because a default Json is null and would be answered as null when there
    // is nothing to list.
    Json list = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
}

Result<Json> primary_monitor(ModuleCall& c) { return monitor_json(gdk_display_get_primary_monitor(display_of(c))); }

Result<Json> monitor_from_point(ModuleCall& c) {
    FW_TRY(x, c.args.opt_number("x"));
    FW_TRY(y, c.args.opt_number("y"));
    // A missing coordinate counts as 0 and fractions are cut off, so 10.9 becomes 10. For a point
    // outside all monitors GDK picks one close by.
    return monitor_json(gdk_display_get_monitor_at_point(display_of(c), int(x.value_or(0)), int(y.value_or(0))));
}

Result<Json> cursor_position(ModuleCall& c) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(c)));
    // These zeros are the answer when the seat has no pointer device.
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position_json(x, y);
}

Result<Json> all_windows(ModuleCall& c) {
    Json labels = Json::array();
    for (auto& [label, w] : c.caller->app->windows) labels.push_back(label);
    return labels;
}

// Does nothing to a window that can't be resized, yet still answers success. Otherwise the current
// state decides the direction, and the window manager carries out the change later, so
// is_maximized may lag behind this call.
Result<Json> toggle_maximize(WindowImpl& w) {
    if (gtk_window_get_resizable(w.window))
        gtk_window_is_maximized(w.window) ? gtk_window_unmaximize(w.window) : gtk_window_maximize(w.window);
    return Json(nullptr);
}

Result<Json> theme(ModuleCall&) {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    // The theme name comes back as a new string, which GFreePtr frees below.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                 nullptr);
    GFreePtr<> theme(name);
    // Dark when the setting asks for it or when a word of the theme name starts with "dark",
    // ignoring case: "Adwaita-dark" matches, "Adwaita" doesn't. The null check covers an unset
    // theme name.
    bool dark = prefer_dark || (theme && g_str_match_string("dark", theme.get(), TRUE));
    return Json(dark ? "dark" : "light");
}

Result<Json> title(WindowImpl& w) {
    const char* t = gtk_window_get_title(w.window);
    // An untitled window gives a null pointer, answered as an empty string.
    return Json(t ? t : "");
}

// Entries built with window_getter, window_flag or window_measure accept a "label" for another
// window; the plain functions listed by name answer for the display, the settings or the whole
// application and ignore it.
Commands window_commands() {
    return {
        {"activity_name", not_here},
        {"scene_identifier", not_here},
        {"available_monitors", available_monitors},
        {"current_monitor", window_getter([](WindowImpl& w) -> Result<Json> { return monitor_json(monitor_of(w)); })},
        {"primary_monitor", primary_monitor},
        {"monitor_from_point", monitor_from_point},
        {"cursor_position", cursor_position},
        {"get_all_windows", all_windows},
        {"inner_position", window_measure<&Window::inner_position>},
        {"outer_position", window_measure<&Window::outer_position>},
        {"inner_size", window_measure<&Window::inner_size>},
        {"outer_size", window_measure<&Window::outer_size>},
        {"internal_toggle_maximize", window_getter(toggle_maximize)},
        {"is_always_on_top", window_flag([](WindowImpl& w) { return w.always_on_top; })},
        {"is_closable", window_flag([](WindowImpl& w) { return bool(gtk_window_get_deletable(w.window)); })},
        {"is_decorated", window_flag([](WindowImpl& w) { return bool(gtk_window_get_decorated(w.window)); })},
        {"is_enabled", window_flag([](WindowImpl& w) { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w.window))); })},
        {"is_focused", window_flag([](WindowImpl& w) { return bool(gtk_window_is_active(w.window)); })},
        {"is_fullscreen", window_flag([](WindowImpl& w) { return w.fullscreen; })},
        {"is_maximizable", window_flag([](WindowImpl& w) { return w.maximizable && gtk_window_get_resizable(w.window); })},
        {"is_maximized", window_flag([](WindowImpl& w) { return bool(gtk_window_is_maximized(w.window)); })},
        {"is_minimizable", window_flag([](WindowImpl& w) { return w.minimizable; })},
        {"is_minimized", window_flag([](WindowImpl& w) { return w.minimized; })},
        {"is_resizable", window_flag([](WindowImpl& w) { return bool(gtk_window_get_resizable(w.window)); })},
        {"is_visible", window_flag([](WindowImpl& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); })},
        {"scale_factor", window_getter([](WindowImpl& w) -> Result<Json> {
             return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
         })},
        {"theme", theme},
        {"title", window_getter(title)},
    };
}

// ---- webview ------------------------------------------------------------------------

Result<Json> all_webviews(ModuleCall& c) {
    // Each window is listed as one webview carrying the window's own label, so "label" and
    // "windowLabel" are equal.
    Json list = Json::array();
    for (auto& [label, w] : c.caller->app->windows) list.push_back({{"label", label}, {"windowLabel", label}});
    return list;
}

Result<Json> webview_size(WindowImpl& w) {
    // The allocation is in logical pixels and is scaled to physical ones: 800 by 600 at scale 2
    // gives 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return size_json(a.width * scale, a.height * scale);
}

// The webview's position is a fixed (0, 0), though the lookup still runs, so an unknown label is
// rejected. The developer tools command exists only to give a clear error.
Commands webview_commands() {
    return {
        {"get_all_webviews", all_webviews},
        {"webview_position", window_getter([](WindowImpl&) -> Result<Json> { return position_json(0, 0); })},
        {"webview_size", window_getter(webview_size)},
        {"internal_toggle_devtools",
         [](ModuleCall&) -> Result<Json> { return fail("developer tools are not available in this build"); }},
    };
}

// ---- app -------------------------------------------------------------------------------

// Application-level listeners of a page; the shell raises no such event
// itself, so registering only records the handler.
Result<Json> app_listener(ModuleCall& c, bool add) {
    FW_TRY(event, c.args.get<std::string>("event"));
    FW_TRY(handler, c.args.get<std::uint32_t>("handler"));
    // The same per-window store that listen uses; Kind::App marks these entries as distinct from
    // event listeners.
    auto& listeners = c.caller->page_listeners;
    if (add) {
        FW_CHECK(listeners.add(Kind::App, event, handler));
    } else if (!listeners.remove(Kind::App, event, handler)) {
        // Removing a handler that was never registered is an error here, so the page learns that
        // its bookkeeping is off.
        return fail(fmt::format("no listener {} for `{}`", handler, event));
    }
    return Json(nullptr);
}

Commands app_commands() {
    // Wraps a function of the application context as a command; the context is read at each call,
    // not when the table is built.
    auto constant = [](auto get) { return [get](ModuleCall& c) -> Result<Json> { return get(c.app.context()); }; };
    return {
        {"version", constant([](const AppContext& ctx) { return Json(ctx.identity.version.to_string()); })},
        {"name", constant([](const AppContext& ctx) { return Json(ctx.identity.product_name); })},
        {"identifier", constant([](const AppContext& ctx) { return Json(ctx.config.identifier); })},
        {"bundle_type", constant([](const AppContext& ctx) { return Json(ctx.config.bundle_type); })},
        {"framework_version", constant([](const AppContext&) { return Json(kFrameworkVersion); })},
        {"supports_multiple_windows", constant([](const AppContext&) { return Json(true); })},
        {"register_listener", [](ModuleCall& c) { return app_listener(c, true); }},
        {"remove_listener", [](ModuleCall& c) { return app_listener(c, false); }},
    };
}

// ---- resources, image, menu ---------------------------------------------------------------

Commands resources_commands() {
    return {{"close", [](ModuleCall& c) -> Result<Json> {
                 // The id is read first, so a missing or malformed "rid" gives an argument error;
                 // a well-formed one is always rejected as invalid.
                 FW_TRY(rid, c.args.get<std::uint32_t>("rid"));
                 return fail(fmt::format("resource id {} is invalid", rid));
             }}};
}

Commands unsupported_commands(std::initializer_list<std::string_view> names, std::string_view what) {
    Commands commands;
    // The handlers outlive this call and keep only a view of what, so it must refer to text that
    // lasts as long as the table, such as the string literals passed below. The names are copied
    // and may be temporary.
    for (auto name : names) commands.emplace(std::string(name), [what](ModuleCall&) { return unsupported(what); });
    return commands;
}

}  // namespace

const std::vector<Module>& core_modules() {
    // Built on the first call and kept until the program ends, so the returned reference and the
    // handlers in it stay valid between requests. Initialization of a local static is thread-safe,
    // and the tables are const afterwards.
    static const std::vector<Module> modules = {
        {"path", path_commands()},
        {"event", event_commands()},
        {"window", window_commands()},
        {"webview", webview_commands()},
        {"app", app_commands()},
        {"resources", resources_commands()},
        {"image", unsupported_commands({"new", "from_bytes", "from_path", "rgba", "size"}, "images")},
        {"menu", unsupported_commands({"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                       "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                                       "set_text", "is_enabled", "set_enabled", "set_accelerator",
                                       "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                                       "set_checked", "set_icon"},
                                      "menus")},
    };
    return modules;
}

}  // namespace fw
