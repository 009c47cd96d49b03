// The shell's compiled-in configuration: platform addresses, identity, the
// permission tables and the embedded local pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "fw/context.hpp"

namespace kolva::config {

inline constexpr std::string_view kPlatformDomain = "kolva.io";
inline constexpr std::string_view kAppHost = "app.kolva.io";
inline constexpr std::string_view kSiblingHost = "tavo.kolva.io";
// The built-in start address: the panel this executable is built for, which
// decides which families answer. Each executable links exactly one
// definition (cmake: kolva_builtin_address); the product is the
// photogrammetry panel's build.
extern const std::string_view kBuiltinStartAddress;

inline constexpr std::string_view kProductName = "Kolva-photogrammetry";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "io.kolva.desktop.photogrammetry";

// The four local pages, Brotli-compressed at build time.
fw::AssetTable asset_table();

// The 32 x 32 RGBA window icon (straight alpha, top row first).
std::span<const std::uint8_t> window_icon_rgba();

// The resolved permission tables: eleven manifests and the grant table.
fw::AccessTable build_access_table();

// The whole record handed to the framework.
fw::AppContext build_app_context(fw::AssetTable assets);

// The body of the configuration thread: what build_app_context returns.
fw::AppContext context_thread_main(fw::AssetTable assets);

// The configuration thread's stack, whatever the process's default.
inline constexpr std::size_t kConfigThreadStackSize = 8 * 1024 * 1024;

// Runs `body` on a new thread with a stack of kConfigThreadStackSize bytes and
// waits for it. Ends the process with status 101 when the thread cannot be
// created or `body` throws.
void run_on_config_stack(const std::function<void()>& body);

// Builds the context on the configuration thread while the caller waits.
fw::AppContext run_on_config_thread(fw::AssetTable assets);

}  // namespace kolva::config
