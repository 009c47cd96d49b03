// Self-update's commands in a real application: a local page in the window
// "tester" calls them through the page API and listens to their events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell_host.hpp"
#include "temp_dir.hpp"
#include "update/update.hpp"
#include "webview_harness.hpp"

namespace {

// Starts the application with "tester" on a local page and runs `body` once
// the page is ready; `setup` runs first in the setup hook.
void with_tester(const std::function<void(fw::App, const fw::Window&)>& body,
                 const std::function<void(fw::App)>& setup = nullptr) {
    kolva::testing::with_page({"kolva_update_begin", "kolva_update_chunk"}, {"*"}, body, setup);
}

TEST(ShellUpdateWebview, StateComesFirst) {
    with_tester([](fw::App, const fw::Window& w) {
        EXPECT_EQ(fwtest::invoke(w, "kolva_update_chunk", fw::Json::object()),
                  (fw::Json{{"ok", false}, {"value", fw::App::missing_state("slot", "kolva_update_chunk")}}));
    });
}

TEST(ShellUpdateWebview, ProgressEventKeepsItsFieldOrder) {
    const kolva::testing::TempDir dir("kolva-update-wv", "/tmp");
    const std::filesystem::path& root = dir.path();
    setenv("TMPDIR", root.c_str(), 1);
    with_tester(
        [&](fw::App, const fw::Window& w) {
            auto listening = fwtest::eval(w, R"(
                window.progress = [];
                await window.__SHELL__.event.listen("kolva://update-progress",
                                                    e => window.progress.push(JSON.stringify(e.payload)));
                return true;)");
            ASSERT_TRUE(listening) << listening.error();
            auto begun = fwtest::invoke(w, "kolva_update_begin", {{"filename", "a/pkg.deb"}, {"total", 3}});
            EXPECT_EQ(begun, (fw::Json{{"ok", true}, {"value", (root / "kolva-update" / "pkg.deb").string()}}));
            EXPECT_EQ(fwtest::invoke(w, "kolva_update_chunk", {{"data", "QUJD"}}),
                      (fw::Json{{"ok", true}, {"value", 3}}));
            fw::Json seen;
            EXPECT_TRUE(fwtest::wait_until([&] {
                auto progress = fwtest::eval(w, "return window.progress;");
                seen = progress ? *progress : fw::Json();
                return seen.size() == 1;
            }));
            EXPECT_EQ(seen, fw::Json::array({R"({"received":3,"total":3,"percent":100})"}));
        },
        [](fw::App app) { app.manage(std::make_shared<kolva::update::UpdateSlot>()); });
}

}  // namespace
