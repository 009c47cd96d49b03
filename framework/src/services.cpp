// The framework's core page services, reached as "plugin:<module>|<command>".
#include <filesystem>
#include <fmt/format.h>

#include "internal.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Commands = decltype(Module::commands);

constexpr std::string_view kFrameworkVersion = "0.1.0";

// ---- helpers ---------------------------------------------------------------------

Result<std::shared_ptr<WindowImpl>> target_window(ModuleCall& call) {
    auto label = call.args.opt<std::string>("label");
    if (!label) return fail(label.error());
    if (!*label) return call.caller;
    auto it = call.caller->app->windows.find(**label);
    if (it == call.caller->app->windows.end() || !it->second->window) return fail("window not found");
    return it->second;
}

// A command that reads one property of the target window.
template <class Get>
std::function<Result<Json>(ModuleCall&)> window_getter(Get get) {
    return [get](ModuleCall& call) -> Result<Json> {
        auto w = target_window(call);
        if (!w) return fail(w.error());
        return get(**w);
    };
}

Json size_json(double width, double height) { return {{"height", height}, {"width", width}}; }
Json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }

Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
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
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

Result<Json> unsupported(std::string_view what) { return fail(fmt::format("{} are not supported by this shell", what)); }

// ---- path -------------------------------------------------------------------------

Result<Json> path_text(ModuleCall& call, const std::function<Json(const fs::path&)>& f) {
    auto path = call.args.get<std::string>("path");
    if (!path) return fail(path.error());
    return f(fs::path(*path));
}

std::string base_dir(const char* variable, const std::string& fallback) {
    const char* value = g_getenv(variable);
    return value && *value ? value : std::string(g_get_home_dir()) + fallback;
}

Result<std::string> directory(std::string_view name, const std::string& identifier) {
    std::string home = g_get_home_dir();
    std::string data = base_dir("XDG_DATA_HOME", "/.local/share");
    std::string config = base_dir("XDG_CONFIG_HOME", "/.config");
    std::string cache = base_dir("XDG_CACHE_HOME", "/.cache");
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

Commands path_commands() {
    return {
        {"basename", [](ModuleCall& c) {
             return path_text(c, [&](const fs::path& p) {
                 std::string name = p.filename().string();
                 if (auto ext = c.args.opt<std::string>("ext"); ext && *ext && name.ends_with(**ext))
                     name.resize(name.size() - (*ext)->size());
                 return Json(name);
             });
         }},
        {"dirname", [](ModuleCall& c) { return path_text(c, [](const fs::path& p) { return Json(p.parent_path().string()); }); }},
        {"extname", [](ModuleCall& c) -> Result<Json> {
             auto ext = path_text(c, [](const fs::path& p) { return Json(p.extension().string()); });
             if (ext && ext->get<std::string>().empty()) return fail("the path has no extension");
             if (ext) return Json(ext->get<std::string>().substr(1));
             return ext;
         }},
        {"is_absolute", [](ModuleCall& c) { return path_text(c, [](const fs::path& p) { return Json(p.is_absolute()); }); }},
        {"join", [](ModuleCall& c) -> Result<Json> {
             auto parts = c.args.get<std::vector<std::string>>("paths");
             if (!parts) return fail(parts.error());
             fs::path joined;
             for (const auto& part : *parts) joined /= part;
             return Json(joined.lexically_normal().string());
         }},
        {"normalize", [](ModuleCall& c) { return path_text(c, [](const fs::path& p) { return Json(p.lexically_normal().string()); }); }},
        {"resolve", [](ModuleCall& c) -> Result<Json> {
             auto parts = c.args.get<std::vector<std::string>>("paths");
             if (!parts) return fail(parts.error());
             std::error_code ec;
             fs::path resolved = fs::current_path(ec);
             if (ec) return fail(os_error(ec.value()));
             for (const auto& part : *parts) resolved /= part;
             return Json(resolved.lexically_normal().string());
         }},
        {"resolve_directory", [](ModuleCall& c) -> Result<Json> {
             auto name = c.args.get<std::string>("directory");
             if (!name) return fail(name.error());
             auto path = c.args.opt<std::string>("path");
             if (!path) return fail(path.error());
             auto dir = directory(*name, c.app.context().config.identifier);
             if (!dir) return fail(dir.error());
             return Json(*path ? (fs::path(*dir) / **path).lexically_normal().string() : *dir);
         }},
    };
}

// ---- event ---------------------------------------------------------------------------

Result<Json> emit_from_page(ModuleCall& c, const std::function<bool(const WindowImpl&)>& target) {
    auto event = c.args.get<std::string>("event");
    if (!event) return fail(event.error());
    if (auto ok = check_event_name(*event); !ok) return fail(ok.error());
    auto payload = c.args.value("payload");
    if (!payload) return fail(payload.error());
    deliver_event(*c.caller->app, *event, payload->dump(-1, ' ', false, Json::error_handler_t::replace), target);
    return Json(nullptr);
}

Commands event_commands() {
    return {
        {"listen", [](ModuleCall& c) -> Result<Json> {
             auto event = c.args.get<std::string>("event");
             if (!event) return fail(event.error());
             if (auto ok = check_event_name(*event); !ok) return fail(ok.error());
             auto handler = c.args.get<std::uint32_t>("handler");
             if (!handler) return fail(handler.error());
             if (auto added = c.caller->page_listeners.add(PageListeners::Kind::Event, *event, *handler); !added) return fail(added.error());
             return Json(*handler);
         }},
        {"unlisten", [](ModuleCall& c) -> Result<Json> {
             auto event = c.args.get<std::string>("event");
             if (!event) return fail(event.error());
             auto id = c.args.get<std::uint32_t>("eventId");
             if (!id) return fail(id.error());
             c.caller->page_listeners.remove(PageListeners::Kind::Event, *event, *id);
             return Json(nullptr);
         }},
        {"emit", [](ModuleCall& c) { return emit_from_page(c, [](const WindowImpl&) { return true; }); }},
        {"emit_to", [](ModuleCall& c) -> Result<Json> {
             auto target = c.args.value("target");
             if (!target) return fail(target.error());
             std::string label = target->is_string() ? target->get<std::string>()
                                 : target->is_object() && (*target)["label"].is_string() ? (*target)["label"].get<std::string>()
                                                                                         : "";
             return emit_from_page(c, [label](const WindowImpl& w) { return w.label == label; });
         }},
    };
}

// ---- window ---------------------------------------------------------------------------

Commands window_commands() {
    auto flag = [](bool (*get)(WindowImpl&)) { return window_getter([get](WindowImpl& w) -> Result<Json> { return Json(get(w)); }); };
    auto not_here = [](ModuleCall&) -> Result<Json> { return fail("not supported on this platform"); };
    return {
        {"activity_name", not_here},
        {"scene_identifier", not_here},
        {"available_monitors", [](ModuleCall& c) -> Result<Json> {
             GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(c.caller->window));
             Json list = Json::array();
             for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
                 list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
             return list;
         }},
        {"current_monitor", window_getter([](WindowImpl& w) -> Result<Json> { return monitor_json(monitor_of(w)); })},
        {"primary_monitor", [](ModuleCall& c) -> Result<Json> {
             return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(c.caller->window))));
         }},
        {"monitor_from_point", [](ModuleCall& c) -> Result<Json> {
             auto x = c.args.opt_number("x");
             auto y = c.args.opt_number("y");
             if (!x) return fail(x.error());
             if (!y) return fail(y.error());
             GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(c.caller->window));
             return monitor_json(gdk_display_get_monitor_at_point(display, int(x->value_or(0)), int(y->value_or(0))));
         }},
        {"cursor_position", [](ModuleCall& c) -> Result<Json> {
             GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(c.caller->window));
             GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
             int x = 0, y = 0;
             if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
             return position_json(x, y);
         }},
        {"get_all_windows", [](ModuleCall& c) -> Result<Json> {
             Json labels = Json::array();
             for (auto& [label, w] : c.caller->app->windows) labels.push_back(label);
             return labels;
         }},
        {"inner_position", window_getter([](WindowImpl& w) -> Result<Json> {
             auto p = Window(w.app->windows.at(w.label), w.label).inner_position();
             if (!p) return fail(p.error());
             return position_json(p->x, p->y);
         })},
        {"outer_position", window_getter([](WindowImpl& w) -> Result<Json> {
             auto p = Window(w.app->windows.at(w.label), w.label).outer_position();
             if (!p) return fail(p.error());
             return position_json(p->x, p->y);
         })},
        {"inner_size", window_getter([](WindowImpl& w) -> Result<Json> {
             auto s = Window(w.app->windows.at(w.label), w.label).inner_size();
             if (!s) return fail(s.error());
             return size_json(s->width, s->height);
         })},
        {"outer_size", window_getter([](WindowImpl& w) -> Result<Json> {
             auto s = Window(w.app->windows.at(w.label), w.label).outer_size();
             if (!s) return fail(s.error());
             return size_json(s->width, s->height);
         })},
        {"internal_toggle_maximize", window_getter([](WindowImpl& w) -> Result<Json> {
             if (gtk_window_get_resizable(w.window))
                 gtk_window_is_maximized(w.window) ? gtk_window_unmaximize(w.window) : gtk_window_maximize(w.window);
             return Json(nullptr);
         })},
        {"is_always_on_top", flag([](WindowImpl& w) { return w.always_on_top; })},
        {"is_closable", flag([](WindowImpl& w) { return bool(gtk_window_get_deletable(w.window)); })},
        {"is_decorated", flag([](WindowImpl& w) { return bool(gtk_window_get_decorated(w.window)); })},
        {"is_enabled", flag([](WindowImpl& w) { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w.window))); })},
        {"is_focused", flag([](WindowImpl& w) { return bool(gtk_window_is_active(w.window)); })},
        {"is_fullscreen", flag([](WindowImpl& w) { return w.fullscreen; })},
        {"is_maximizable", flag([](WindowImpl& w) { return w.maximizable && gtk_window_get_resizable(w.window); })},
        {"is_maximized", flag([](WindowImpl& w) { return bool(gtk_window_is_maximized(w.window)); })},
        {"is_minimizable", flag([](WindowImpl& w) { return w.minimizable; })},
        {"is_minimized", flag([](WindowImpl& w) { return w.minimized; })},
        {"is_resizable", flag([](WindowImpl& w) { return bool(gtk_window_get_resizable(w.window)); })},
        {"is_visible", flag([](WindowImpl& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); })},
        {"scale_factor", window_getter([](WindowImpl& w) -> Result<Json> { return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); })},
        {"theme", [](ModuleCall&) -> Result<Json> {
             GtkSettings* settings = gtk_settings_get_default();
             gboolean prefer_dark = FALSE;
             gchar* theme = nullptr;
             g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
             bool dark = prefer_dark || (theme && g_str_match_string("dark", theme, TRUE));
             g_free(theme);
             return Json(dark ? "dark" : "light");
         }},
        {"title", window_getter([](WindowImpl& w) -> Result<Json> {
             const char* t = gtk_window_get_title(w.window);
             return Json(t ? t : "");
         })},
    };
}

// ---- webview ------------------------------------------------------------------------

Commands webview_commands() {
    return {
        {"get_all_webviews", [](ModuleCall& c) -> Result<Json> {
             Json list = Json::array();
             for (auto& [label, w] : c.caller->app->windows) list.push_back({{"label", label}, {"windowLabel", label}});
             return list;
         }},
        {"webview_position", window_getter([](WindowImpl&) -> Result<Json> { return position_json(0, 0); })},
        {"webview_size", window_getter([](WindowImpl& w) -> Result<Json> {
             int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
             GtkAllocation a;
             gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
             return size_json(a.width * scale, a.height * scale);
         })},
        {"internal_toggle_devtools", [](ModuleCall&) -> Result<Json> { return fail("developer tools are not available in this build"); }},
    };
}

// ---- app -------------------------------------------------------------------------------

Commands app_commands() {
    auto constant = [](auto get) { return [get](ModuleCall& c) -> Result<Json> { return get(c.app.context()); }; };
    // Application-level listeners of a page; the shell raises no such event
    // itself, so registering only records the handler.
    auto app_listener = [](bool add) {
        return [add](ModuleCall& c) -> Result<Json> {
            auto event = c.args.get<std::string>("event");
            if (!event) return fail(event.error());
            auto handler = c.args.get<std::uint32_t>("handler");
            if (!handler) return fail(handler.error());
            auto& listeners = c.caller->page_listeners;
            if (add) {
                if (auto added = listeners.add(PageListeners::Kind::App, *event, *handler); !added) return fail(added.error());
            } else if (!listeners.remove(PageListeners::Kind::App, *event, *handler)) {
                return fail(fmt::format("no listener {} for `{}`", *handler, *event));
            }
            return Json(nullptr);
        };
    };
    return {
        {"version", constant([](const AppContext& ctx) { return Json(ctx.identity.version.to_string()); })},
        {"name", constant([](const AppContext& ctx) { return Json(ctx.identity.product_name); })},
        {"identifier", constant([](const AppContext& ctx) { return Json(ctx.config.identifier); })},
        {"bundle_type", constant([](const AppContext& ctx) { return Json(ctx.config.bundle_type); })},
        {"framework_version", constant([](const AppContext&) { return Json(kFrameworkVersion); })},
        {"supports_multiple_windows", constant([](const AppContext&) { return Json(true); })},
        {"register_listener", app_listener(true)},
        {"remove_listener", app_listener(false)},
    };
}

// ---- resources, image, menu ---------------------------------------------------------------

Commands resources_commands() {
    return {{"close", [](ModuleCall& c) -> Result<Json> {
                 auto rid = c.args.get<std::uint32_t>("rid");
                 if (!rid) return fail(rid.error());
                 return fail(fmt::format("resource id {} is invalid", *rid));
             }}};
}

Commands unsupported_commands(std::initializer_list<std::string_view> names, std::string_view what) {
    Commands commands;
    for (auto name : names) commands.emplace(std::string(name), [what](ModuleCall&) { return unsupported(what); });
    return commands;
}

}  // namespace

const std::vector<Module>& core_modules() {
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
