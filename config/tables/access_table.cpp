// The permission manifests and the resolved grant table. Every permission is
// derived from a command name: "allow-" or "deny-" followed by the name with
// "-" for "_", each naming that one command.

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kolva/config.hpp"

namespace kolva::config {
namespace {

constexpr std::string_view kAppManifest = "__app-acl__";
constexpr std::string_view kCoreManifest = "core";
constexpr std::string_view kServicePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

// The application commands that a page may be granted. The security-suite and
// optimizer commands are left out on purpose: without a permission no page
// can ever reach them.
constexpr auto kAppCommands = std::to_array<std::string_view>({
    // file manager
    "fm_copy", "fm_list", "fm_mkdir", "fm_move", "fm_new_file", "fm_open", "fm_preview", "fm_props", "fm_rename",
    "fm_roots", "fm_search", "fm_trash",
    // terminal
    "pty_kill", "pty_resize", "pty_shells", "pty_spawn", "pty_write",
    // system monitor
    "sysmon_app_windows", "sysmon_gpus", "sysmon_kill", "sysmon_priority", "sysmon_processes", "sysmon_run",
    "sysmon_services", "sysmon_snapshot", "sysmon_startup",
    // speech
    "tts_available", "tts_speak", "tts_stop",
    // windows
    "kolva_open_app_window", "kolva_open_window", "kolva_window_ctl",
    // gate and ready
    "kolva_app_ready", "kolva_gate_open", "kolva_gate_show",
    // self-update
    "kolva_update_begin", "kolva_update_chunk", "kolva_update_install",
    // shared sign-in
    "kolva_signin_forget", "kolva_signin_forget_here", "kolva_signin_mint", "kolva_signin_share",
    "kolva_signin_state",
    // software installer bridge
    "kolva_quorel_begin", "kolva_quorel_cancel", "kolva_quorel_chunk", "kolva_quorel_install",
    "kolva_quorel_installed", "kolva_quorel_launch",
    // remote desktop
    "kolva_rd_info", "kolva_rd_new_password", "kolva_rd_set_password", "kolva_rd_start",
    // browser (answered by no handler)
    "tavo_devtools", "tavo_private_window", "tavo_set_options",
});

// One core page service: all its commands, and the commands of its default
// set in the set's member order.
struct Service {
    std::string_view module;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> defaults;
};

constexpr auto kAppAll = std::to_array<std::string_view>({
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "framework_version", "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version",
});
constexpr auto kAppDefaults = std::to_array<std::string_view>({
    "version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows",
});

constexpr auto kEventAll = std::to_array<std::string_view>({"emit", "emit_to", "listen", "unlisten"});
constexpr auto kEventDefaults = std::to_array<std::string_view>({"listen", "unlisten", "emit", "emit_to"});

constexpr auto kImageAll = std::to_array<std::string_view>({"from_bytes", "from_path", "new", "rgba", "size"});
constexpr auto kImageDefaults = std::to_array<std::string_view>({"new", "from_bytes", "from_path", "rgba", "size"});

constexpr auto kMenuAll = std::to_array<std::string_view>({
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text",
});
constexpr auto kMenuDefaults = std::to_array<std::string_view>({
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon",
});

constexpr auto kPathAll = std::to_array<std::string_view>({
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
});
constexpr auto kPathDefaults = std::to_array<std::string_view>({
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
});

constexpr auto kResourcesAll = std::to_array<std::string_view>({"close"});

constexpr auto kTrayAll = std::to_array<std::string_view>({
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
});
constexpr auto kTrayDefaults = std::to_array<std::string_view>({
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click",
});

constexpr auto kWebviewAll = std::to_array<std::string_view>({
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size",
});
constexpr auto kWebviewDefaults = std::to_array<std::string_view>({
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
});

constexpr auto kWindowAll = std::to_array<std::string_view>({
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
    "toggle_maximize", "unmaximize", "unminimize",
});
constexpr auto kWindowDefaults = std::to_array<std::string_view>({
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
    "activity_name", "scene_identifier", "internal_toggle_maximize",
});

constexpr std::array<Service, 9> kServices = {{
    {"app", kAppAll, kAppDefaults},
    {"event", kEventAll, kEventDefaults},
    {"image", kImageAll, kImageDefaults},
    {"menu", kMenuAll, kMenuDefaults},
    {"path", kPathAll, kPathDefaults},
    {"resources", kResourcesAll, kResourcesAll},
    {"tray", kTrayAll, kTrayDefaults},
    {"webview", kWebviewAll, kWebviewDefaults},
    {"window", kWindowAll, kWindowDefaults},
}};

// The members of the "core" default set: the services' default sets.
constexpr auto kCoreDefaults = std::to_array<std::string_view>({
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
});

// The window labels that every grant admits.
constexpr auto kWindowGlobs = std::to_array<std::string_view>({"main", "kolva-battle-*", "private-*"});

std::string identifier(std::string_view action, std::string_view command) {
    std::string id(action);
    id += '-';
    for (char c : command) id += c == '_' ? '-' : c;
    return id;
}

fw::PermissionManifest command_manifest(std::span<const std::string_view> commands) {
    fw::PermissionManifest manifest;
    for (std::string_view c : commands) {
        std::string allow = identifier("allow", c), deny = identifier("deny", c);
        manifest.permissions.emplace(allow, fw::Permission{allow, {std::string(c)}, {}});
        manifest.permissions.emplace(deny, fw::Permission{deny, {}, {std::string(c)}});
    }
    return manifest;
}

using Manifests = decltype(fw::AccessTable::manifests);

std::string command_key(std::string_view manifest, std::string_view command) {
    if (!manifest.starts_with(kServicePrefix)) return std::string(command);
    std::string key = "plugin:";
    key += manifest.substr(kServicePrefix.size());
    key += '|';
    key += command;
    return key;
}

// Appends the keys of the commands that `id` (a permission or a set of
// manifest `manifest`) allows. A set member is either an identifier of the
// same manifest or "<manifest>:<set>".
void resolve(const Manifests& manifests, std::string_view manifest, std::string_view id,
             std::vector<std::string>& keys) {
    auto m = manifests.find(manifest);
    if (m == manifests.end()) throw std::runtime_error("unknown permission manifest " + std::string(manifest));

    const fw::PermissionSet* set = nullptr;
    if (m->second.default_set && m->second.default_set->identifier == id) {
        set = &*m->second.default_set;
    } else if (auto s = m->second.sets.find(std::string(id)); s != m->second.sets.end()) {
        set = &s->second;
    }
    if (set) {
        for (std::string_view member : set->permissions) {
            auto colon = member.rfind(':');
            if (colon == std::string_view::npos)
                resolve(manifests, manifest, member, keys);
            else
                resolve(manifests, member.substr(0, colon), member.substr(colon + 1), keys);
        }
        return;
    }

    auto p = m->second.permissions.find(std::string(id));
    if (p == m->second.permissions.end())
        throw std::runtime_error("unknown permission " + std::string(manifest) + ":" + std::string(id));
    for (const std::string& command : p->second.commands_allow) keys.push_back(command_key(manifest, command));
}

std::vector<fw::Glob> window_globs() {
    std::vector<fw::Glob> globs;
    for (std::string_view text : kWindowGlobs) {
        auto glob = fw::Glob::compile(text);
        if (!glob) throw std::runtime_error("window glob " + std::string(text) + ": " + glob.error());
        globs.push_back(std::move(*glob));
    }
    return globs;
}

fw::ExecutionOrigin remote_origin(const std::string& text) {
    auto origin = fw::ExecutionOrigin::remote(text);
    if (!origin) throw std::runtime_error("page origin " + text + ": " + origin.error());
    return std::move(*origin);
}

// Local pages first, then the application host, the sibling host and every
// subdomain of the platform's domain, each for the same windows.
std::vector<fw::CommandGrant> grants(std::span<const std::string> remotes) {
    std::vector<fw::CommandGrant> list;
    list.push_back({fw::ExecutionOrigin::local(), window_globs(), {}});
    for (const std::string& text : remotes) list.push_back({remote_origin(text), window_globs(), {}});
    return list;
}

}  // namespace

fw::AccessTable build_access_table() {
    fw::AccessTable table;

    auto& app = table.manifests[std::string(kAppManifest)] = command_manifest(kAppCommands);

    for (const Service& service : kServices) {
        fw::PermissionManifest manifest = command_manifest(service.commands);
        fw::PermissionSet defaults{std::string(kDefaultSet), "", {}};
        for (std::string_view c : service.defaults) defaults.permissions.push_back(identifier("allow", c));
        manifest.default_set = std::move(defaults);
        table.manifests.emplace(std::string(kServicePrefix) + std::string(service.module), std::move(manifest));
    }

    fw::PermissionSet core_defaults{std::string(kDefaultSet), "", {}};
    for (std::string_view module : kCoreDefaults)
        core_defaults.permissions.push_back(std::string(kServicePrefix) + std::string(module) + ":" +
                                            std::string(kDefaultSet));
    table.manifests[std::string(kCoreManifest)].default_set = std::move(core_defaults);

    // What the application's one capability grants: the core default set and
    // every allow permission of the application manifest.
    std::vector<std::string> keys;
    resolve(table.manifests, kCoreManifest, kDefaultSet, keys);
    for (const auto& [id, permission] : app.permissions)
        if (id.starts_with("allow-")) resolve(table.manifests, kAppManifest, id, keys);

    const std::array<std::string, 3> remotes = {
        "https://" + std::string(kAppHost),
        "https://" + std::string(kSiblingHost),
        "https://*." + std::string(kPlatformDomain),
    };
    for (std::string& key : keys) table.allowed.insert_or_assign(std::move(key), grants(remotes));

    table.has_app_manifest = true;
    return table;
}

}  // namespace kolva::config
