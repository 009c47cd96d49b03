// Permission manifests, resolved command grants and the check that every page
// command passes before any handler sees it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/glob.hpp"
#include "fw/url.hpp"
#include "fw/urlpattern.hpp"

namespace fw {

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // member references
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

// Where the calling page comes from.
struct PageOrigin {
    bool local = false;
    Url url;  // the page's address (also kept for local pages)
};

class ExecutionOrigin {
public:
    static ExecutionOrigin local();
    // A remote origin from a constructor string such as "https://*.example.org":
    // a host without a port admits only the default port; query, fragment and
    // a missing or "/" path match anything.
    static std::expected<ExecutionOrigin, std::string> remote(std::string_view pattern_text);

    bool is_local() const { return !pattern_; }
    const UrlPattern* url_pattern() const { return pattern_.get(); }
    bool matches(const PageOrigin& page) const;

private:
    std::shared_ptr<const UrlPattern> pattern_;
};

struct CommandGrant {
    ExecutionOrigin origin;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessTable {
    std::map<std::string, PermissionManifest, std::less<>> manifests;
    GrantMap allowed;
    GrantMap denied;
    bool has_app_manifest = false;
};

// The grants of `name` that apply to this window, webview and page, in stored
// order (pointers into the table, which never changes once built); nothing
// when the command is denied there or no grant applies.
std::optional<std::vector<const CommandGrant*>> authorize_command(const AccessTable& table, std::string_view name,
                                                           std::string_view window_label,
                                                           std::string_view webview_label, const PageOrigin& origin);

}  // namespace fw
