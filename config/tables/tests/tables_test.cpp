#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "kolva/config.hpp"

namespace {

using kolva::config::build_access_table;

const fw::AccessTable& table() {
    static const fw::AccessTable t = build_access_table();
    return t;
}

const fw::PermissionManifest& manifest(std::string_view name) {
    auto it = table().manifests.find(name);
    if (it == table().manifests.end()) throw std::runtime_error("no manifest " + std::string(name));
    return it->second;
}

std::string hyphenated(std::string text) {
    std::ranges::replace(text, '_', '-');
    return text;
}

TEST(TablesManifests, NamesAndCounts) {
    std::vector<std::string> names;
    for (const auto& [name, m] : table().manifests) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                               "core:menu", "core:path", "core:resources", "core:tray",
                                               "core:webview", "core:window"}));

    const auto& app = manifest("__app-acl__");
    EXPECT_EQ(app.permissions.size(), 112u);
    EXPECT_FALSE(app.default_set);
    EXPECT_TRUE(app.sets.empty());

    const auto& core = manifest("core");
    EXPECT_TRUE(core.permissions.empty());

    std::size_t service_permissions = 0;
    for (const auto& [name, m] : table().manifests) {
        EXPECT_TRUE(m.sets.empty()) << name;
        if (name.starts_with("core:")) {
            service_permissions += m.permissions.size();
            ASSERT_TRUE(m.default_set) << name;
            EXPECT_EQ(m.default_set->identifier, "default");
            EXPECT_EQ(m.default_set->description, "");
        }
    }
    EXPECT_EQ(service_permissions, 326u);
    EXPECT_EQ(service_permissions / 2, 163u);  // commands
}

TEST(TablesManifests, DefaultSetMemberOrder) {
    EXPECT_EQ(manifest("core").default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(manifest("core:app").default_set->permissions,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-framework-version", "allow-identifier",
                                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                        "allow-supports-multiple-windows"}));
    EXPECT_EQ(manifest("core:webview").default_set->permissions,
              (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                        "allow-internal-toggle-devtools"}));

    const auto& window = manifest("core:window").default_set->permissions;
    ASSERT_EQ(window.size(), 28u);
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window[17], "allow-title");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");

    // every member names an allow permission of its own manifest
    for (const auto& [name, m] : table().manifests) {
        if (!name.starts_with("core:")) continue;
        for (const auto& member : m.default_set->permissions) {
            EXPECT_TRUE(member.starts_with("allow-")) << name << " " << member;
            EXPECT_TRUE(m.permissions.contains(member)) << name << " " << member;
        }
    }
}

TEST(TablesManifests, EveryPermissionFollowsTheNamingRule) {
    std::size_t longest = 0;
    for (const auto& [name, m] : table().manifests) {
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(p.identifier, id);
            EXPECT_EQ(id.find('_'), std::string::npos) << id;
            longest = std::max(longest, id.size());
            const bool allow = id.starts_with("allow-");
            const auto& named = allow ? p.commands_allow : p.commands_deny;
            EXPECT_TRUE((allow ? p.commands_deny : p.commands_allow).empty()) << id;
            ASSERT_EQ(named.size(), 1u) << id;
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated(named[0])) << name;
            // the opposite permission exists for the same command
            EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + hyphenated(named[0]))) << id;
            if (name == "__app-acl__") {
                EXPECT_NE(named[0].find('_'), std::string::npos) << id;
            }
        }
    }
    EXPECT_EQ(longest, 35u);
    const auto& menu = manifest("core:menu").permissions;
    EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").commands_allow,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_EQ(manifest("__app-acl__").permissions.at("deny-kolva-open-app-window").commands_deny,
              std::vector<std::string>{"kolva_open_app_window"});
}

TEST(TablesManifests, IdentifiersAreUniquePerManifestOnly) {
    const std::pair<std::string_view, std::vector<std::string_view>> shared[] = {
        {"allow-new", {"core:image", "core:menu", "core:tray"}},
        {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
        {"allow-close", {"core:resources", "core:window"}},
        {"allow-set-title", {"core:tray", "core:window"}},
        {"allow-is-enabled", {"core:menu", "core:window"}},
        {"allow-set-enabled", {"core:menu", "core:window"}},
    };
    for (const auto& [id, owners] : shared) {
        std::vector<std::string_view> found;
        for (const auto& [name, m] : table().manifests)
            if (m.permissions.contains(std::string(id))) found.push_back(name);
        EXPECT_EQ(found, owners) << id;
    }
}

TEST(TablesGrants, EveryKeyHoldsTheSameFourGrants) {
    const auto& allowed = table().allowed;
    EXPECT_EQ(allowed.size(), 148u);
    EXPECT_TRUE(table().denied.empty());
    EXPECT_TRUE(table().has_app_manifest);

    const std::vector<std::string> windows{"main", "kolva-battle-*", "private-*"};
    const char* remotes[] = {"https://app.kolva.io", "https://tavo.kolva.io", "https://*.kolva.io"};
    std::size_t globs = 0;
    std::set<const fw::UrlPattern*> patterns;
    for (const auto& [key, grants] : allowed) {
        ASSERT_EQ(grants.size(), 4u) << key;
        EXPECT_TRUE(grants[0].origin.is_local()) << key;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& g = grants[i];
            std::vector<std::string> sources;
            for (const auto& w : g.windows) sources.push_back(w.source());
            EXPECT_EQ(sources, windows) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            globs += g.windows.size();
            if (i == 0) continue;
            ASSERT_NE(g.origin.url_pattern(), nullptr) << key;
            EXPECT_EQ(g.origin.url_pattern()->source(), remotes[i - 1]) << key;
            patterns.insert(g.origin.url_pattern());
        }
    }
    EXPECT_EQ(globs, 1776u);
    EXPECT_EQ(patterns.size(), 444u);
}

TEST(TablesGrants, KeysAreTheAllowedCommandsOfTheDefaultSets) {
    // Derived from the manifests themselves: a core command has a key exactly
    // when its allow permission is in its service's default set.
    std::size_t core_keys = 0;
    for (const auto& [name, m] : table().manifests) {
        if (!name.starts_with("core:")) continue;
        const auto& members = m.default_set->permissions;
        for (const auto& [id, p] : m.permissions) {
            if (!id.starts_with("allow-")) continue;
            const std::string key = "plugin:" + name.substr(5) + "|" + p.commands_allow[0];
            const bool in_default = std::ranges::find(members, id) != members.end();
            EXPECT_EQ(table().allowed.contains(key), in_default) << key;
        }
    }
    for (const auto& [key, grants] : table().allowed) core_keys += key.starts_with("plugin:");
    EXPECT_EQ(core_keys, 92u);

    for (const auto& [id, p] : manifest("__app-acl__").permissions) {
        if (id.starts_with("allow-")) {
            EXPECT_TRUE(table().allowed.contains(p.commands_allow[0])) << id;
        }
    }

    for (std::string_view key : {"plugin:app|framework_version", "plugin:tray|new", "plugin:tray|set_icon",
                                 "plugin:tray|set_show_menu_on_left_click", "plugin:window|title", "fm_copy",
                                 "tavo_set_options", "kolva_signin_forget_here"})
        EXPECT_TRUE(table().allowed.contains(key)) << key;
    for (std::string_view key : {"plugin:window|set_title", "plugin:app|app_hide", "plugin:webview|webview_close",
                                 "plugin:window|close", "plugin:window|create"})
        EXPECT_FALSE(table().allowed.contains(key)) << key;
}

TEST(TablesGrants, EveryKeyIsACommandOfTheManifestThatGrantsIt) {
    // A service's command is granted through its allow permission in its
    // service's default set; an application command through its own allow
    // permission.
    for (const auto& [key, grants] : table().allowed) {
        std::string owner = "__app-acl__", command = key;
        if (key.starts_with("plugin:")) {
            const auto bar = key.find('|');
            ASSERT_NE(bar, std::string::npos) << key;
            owner = "core:" + key.substr(7, bar - 7);
            command = key.substr(bar + 1);
        }
        const auto m = table().manifests.find(owner);
        ASSERT_NE(m, table().manifests.end()) << key;
        const std::string id = "allow-" + hyphenated(command);
        const auto p = m->second.permissions.find(id);
        ASSERT_NE(p, m->second.permissions.end()) << key;
        EXPECT_EQ(p->second.commands_allow, std::vector<std::string>{command}) << key;
        if (owner != "__app-acl__") {
            const auto& members = m->second.default_set->permissions;
            EXPECT_NE(std::ranges::find(members, id), members.end()) << key;
        }
    }
}

TEST(TablesGrants, SecurityAndOptimizerCommandsHaveNoPermissionOrGrant) {
    const std::string_view ungranted[] = {
        "av_quarantine", "av_quarantine_delete", "av_quarantine_list", "av_quarantine_restore", "av_scan",
        "av_update", "download_check", "exclusion_add", "exclusion_remove", "exclusions", "fw_rules",
        "fw_set_rule", "history", "net_inspect", "rt_protect", "schedule", "schedule_add", "schedule_remove",
        "shield_add", "shield_folders", "shield_remove", "status", "usb_scan", "opt_clean", "opt_disk_usage",
        "opt_scan_junk", "opt_services", "opt_startup",
    };
    const auto& app = manifest("__app-acl__").permissions;
    for (std::string_view c : ungranted) {
        EXPECT_FALSE(table().allowed.contains(c)) << c;
        EXPECT_FALSE(app.contains("allow-" + hyphenated(std::string(c)))) << c;
        EXPECT_FALSE(app.contains("deny-" + hyphenated(std::string(c)))) << c;
    }
}

// The check against the real table: which windows and pages may call what.
struct CheckCase {
    std::string_view name;
    std::string_view window;
    std::string_view page;  // "local" or a page address
    bool passes;
};

TEST(TablesCheck, WindowsOriginsAndNames) {
    const CheckCase cases[] = {
        // window labels, on the application host
        {"fm_list", "main", "https://app.kolva.io/app/photogrammetry", true},
        {"fm_list", "Main", "https://app.kolva.io/", false},
        {"fm_list", "main2", "https://app.kolva.io/", false},
        {"fm_list", "kolva-battle-", "https://app.kolva.io/", true},
        {"fm_list", "kolva-battle-7", "https://app.kolva.io/", true},
        {"fm_list", "private-", "https://app.kolva.io/", true},
        {"fm_list", "private-x", "https://app.kolva.io/", true},
        {"fm_list", "private", "https://app.kolva.io/", false},
        {"fm_list", "kolva-game", "https://app.kolva.io/", false},
        {"fm_list", "splash", "local", false},
        // local pages
        {"fm_list", "main", "local", true},
        {"plugin:window|title", "main", "local", true},
        // remote pages
        {"fm_list", "main", "https://app.kolva.io/any/path?q=1#f", true},
        {"fm_list", "main", "https://app.kolva.io:443/", true},
        {"fm_list", "main", "https://app.kolva.io:8443/", false},
        {"fm_list", "main", "http://app.kolva.io/", false},
        {"fm_list", "main", "https://tavo.kolva.io/", true},
        {"fm_list", "main", "https://a.b.kolva.io/", true},
        {"fm_list", "main", "https://kolva.io/", false},
        {"kolva_window_ctl", "main", "https://example.com/", false},
        {"kolva_window_ctl", "main", "https://kolva.io.example.com/", false},
        // names
        {"plugin:window|title", "main", "https://app.kolva.io/", true},
        {"plugin:window|close", "main", "https://app.kolva.io/", false},
        {"plugin:window|close", "main", "local", false},
        {"plugin:tray|new", "main", "https://app.kolva.io/", true},
        {"FM_LIST", "main", "https://app.kolva.io/", false},
        {"fm-list", "main", "https://app.kolva.io/", false},
        {"plugin:Window|title", "main", "https://app.kolva.io/", false},
        {"av_scan", "main", "https://app.kolva.io/", false},
        {"opt_clean", "main", "local", false},
        {"tavo_devtools", "main", "https://app.kolva.io/", true},
        {"tavo_private_window", "private-1", "https://tavo.kolva.io/", true},
        {"tavo_set_options", "main", "https://app.kolva.io/", true},
    };
    for (const auto& c : cases) {
        fw::PageOrigin origin;
        if (c.page == "local") {
            origin = {true, *fw::parse_url("app://localhost/splash.html")};
        } else {
            auto url = fw::parse_url(c.page);
            ASSERT_TRUE(url) << c.page;
            origin = {false, *url};
        }
        auto grants = fw::authorize_command(table(), c.name, c.window, c.window, origin);
        EXPECT_EQ(grants.has_value(), c.passes) << c.name << " from " << c.window << " on " << c.page;
        if (grants) {
            // the local page passes on the first grant; a remote page never on it
            EXPECT_EQ((*grants)[0]->origin.is_local(), c.page == "local") << c.name;
        }
    }
}

}  // namespace
