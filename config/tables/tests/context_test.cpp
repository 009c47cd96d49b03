#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kolva/config.hpp"

namespace {

using namespace kolva::config;

// The names of a map's entries, in its order.
template <class Map>
std::vector<std::string> names(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [name, value] : map) out.push_back(name);
    return out;
}

// What the framework's application service answers a page about the shell.
TEST(AppContext, CarriesTheShellsIdentity) {
    const fw::AppContext context = build_app_context(fw::AssetTable());
    EXPECT_EQ(context.identity.product_name, "Kolva-photogrammetry");
    EXPECT_EQ(context.identity.version, (fw::SemVer{1, 0, 0, {}, {}}));
    EXPECT_EQ(context.identity.identifier, "io.kolva.desktop.photogrammetry");
    EXPECT_EQ(context.config.identifier, context.identity.identifier);
    EXPECT_EQ(context.config.bundle_type, "appimage");
    EXPECT_TRUE(context.config.with_global_api);
}

TEST(AppContext, CarriesThePagesIconTablesAndPageScript) {
    const std::uint8_t bytes[] = {1, 2, 3};
    const fw::EmbeddedAsset entries[] = {{"/index.html", bytes}};
    const fw::AppContext context = build_app_context(fw::AssetTable(entries));

    EXPECT_EQ(context.assets.entries().data(), entries);

    ASSERT_TRUE(context.default_window_icon);
    const fw::WindowIcon& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.rgba.size(), std::size_t(icon.width) * icon.height * 4);
    EXPECT_EQ(icon.rgba.data(), window_icon_rgba().data());

    // The whole table that the configuration builds, nothing left out.
    const fw::AccessTable built = build_access_table();
    EXPECT_EQ(names(context.access.manifests), names(built.manifests));
    EXPECT_EQ(names(context.access.allowed), names(built.allowed));
    EXPECT_TRUE(context.access.has_app_manifest);

    ASSERT_TRUE(context.global_api_scripts);
    EXPECT_EQ(*context.global_api_scripts, std::vector<std::string>{std::string(fw::page_api_script())});
}

TEST(ConfigThread, RunsOnItsOwnEightMiBStack) {
    // Shrink the default, which the configuration thread must not depend on.
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 256 * 1024);
    pthread_attr_t saved;
    pthread_getattr_default_np(&saved);
    pthread_setattr_default_np(&small);

    std::size_t stack = 0;
    std::thread::id runner;
    run_on_config_stack([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        runner = std::this_thread::get_id();
    });

    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    pthread_attr_destroy(&small);

    EXPECT_EQ(stack, 8'388'608u);
    EXPECT_NE(runner, std::thread::id());
    EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(ConfigThread, HandsTheContextBack) {
    const fw::AppContext context = run_on_config_thread(fw::AssetTable());
    const fw::AppContext here = build_app_context(fw::AssetTable());
    EXPECT_EQ(context.identity.product_name, here.identity.product_name);
    EXPECT_EQ(names(context.access.allowed), names(here.access.allowed));
}

TEST(ConfigThreadDeathTest, AFailedBuildEndsTheProcessWith101) {
    EXPECT_EXIT(run_on_config_stack([] { throw std::runtime_error("bad literal"); }),
                ::testing::ExitedWithCode(101), "bad literal(.|\n)*generated application context failed");
}

}  // namespace
