// What an application hands to the framework: settings, identity, icons, the
// embedded local pages, the permission tables and the page-API script.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/acl.hpp"
#include "fw/semver.hpp"

namespace fw {

struct ShellConfig {
    std::string identifier;
    std::string bundle_type;  // the packaging the executable carries, e.g. "appimage"
    bool with_global_api = false;
};

struct AppIdentity {
    std::string product_name;
    SemVer version;
    std::string identifier;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba;  // straight alpha, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One local page: its key ("/name.ext") and its bytes as one Brotli stream.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> data;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    // The decompressed file, fresh on every call; nothing for an unknown key.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    std::span<const EmbeddedAsset> entries_;
};

struct AppContext {
    ShellConfig config;
    AssetTable assets;
    std::optional<WindowIcon> default_window_icon;
    AppIdentity identity;
    AccessTable access;
    std::optional<std::vector<std::string>> global_api_scripts;
};

// The framework's own page-API script (defines window.__SHELL__ and
// window.__SHELL_INTERNALS__). The page channel runs each page-API script in
// every top-level document before the page's own scripts; a script that
// evaluates to a function is called with the channel's send function.
std::string_view page_api_script();

}  // namespace fw
