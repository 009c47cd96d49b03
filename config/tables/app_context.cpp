// The record handed to the framework: settings, identity, window icon, local
// pages, permission tables and the page-API script.

#include <stdexcept>
#include <string>
#include <utility>

#include "kolva/config.hpp"

namespace kolva::config {

fw::AppContext build_app_context(fw::AssetTable assets) {
    fw::AppContext context;

    fw::ShellConfig& config = context.config;
    config.identifier = std::string(kIdentifier);
    config.with_global_api = true;
    // The executable is packaged as an AppImage.
    config.bundle_type = "appimage";

    context.assets = std::move(assets);
    context.default_window_icon = fw::WindowIcon{window_icon_rgba(), 32, 32};

    auto version = fw::SemVer::parse(std::string(kVersion));
    if (!version) throw std::runtime_error("version " + std::string(kVersion) + ": " + version.error());
    context.identity = fw::AppIdentity{
        .product_name = std::string(kProductName),
        .version = std::move(*version),
        .identifier = std::string(kIdentifier),
    };

    context.access = build_access_table();
    context.global_api_scripts = std::vector<std::string>{std::string(fw::page_api_script())};
    return context;
}

fw::AppContext context_thread_main(fw::AssetTable assets) { return build_app_context(std::move(assets)); }

}  // namespace kolva::config
