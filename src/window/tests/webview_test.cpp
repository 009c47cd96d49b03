// The window commands in a real application: a local page in the window
// "tester" calls them through the page API, and they take effect under the
// window manager.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_host.hpp"
#include "webview_harness.hpp"

namespace {

using Check = std::function<bool(const fw::Window&)>;

// Starts the application with "tester" on a local page and runs `body` once
// the page is ready.
void with_tester(const std::function<void(fw::App, const fw::Window&)>& body) {
    kolva::testing::with_page({"kolva_window_ctl", "kolva_open_window"}, {"*"}, body);
}

fw::Json ctl(const fw::Window& window, fw::Json args) { return fwtest::invoke(window, "kolva_window_ctl", args); }
const fw::Json kOk = {{"ok", true}, {"value", nullptr}};

bool inner(const fw::Window& w, double width, double height) {
    auto size = w.inner_size();
    return size && size->width == width && size->height == height;
}

TEST(ShellWindowWebview, WindowControl) {
    with_tester([](fw::App, const fw::Window& w) {
        struct Step { fw::Json args; Check done; };
        const std::vector<Step> steps = {
            {{{"op", "size"}, {"width", 100}, {"height", 300}}, [](auto& w) { return inner(w, 320, 300); }},
            {{{"op", "size"}, {"width", 1000.4}, {"height", 100}}, [](auto& w) { return inner(w, 1000, 240); }},
            {{{"op", "maximize"}}, [](auto& w) { return *w.is_maximized(); }},
            {{{"op", "fullscreen"}}, [](auto& w) { return *w.is_fullscreen(); }},
            {{{"op", "fullscreen"}}, [](auto& w) { return *w.is_fullscreen(); }},
            // Only "size" leaves full screen, and it restores the window too.
            {{{"op", "size"}, {"width", nullptr}},
             [](auto& w) { return !*w.is_fullscreen() && !*w.is_maximized() && inner(w, 1280, 800); }},
            {{{"op", "frameless"}}, [](auto& w) { return !*w.is_decorated(); }},
            {{{"op", "framed"}}, [](auto& w) { return *w.is_decorated(); }},
            {{{"op", "ontop"}}, [](auto& w) { return *w.is_always_on_top(); }},
            {{{"op", "notontop"}}, [](auto& w) { return !*w.is_always_on_top(); }},
        };
        for (const auto& step : steps) {
            EXPECT_EQ(ctl(w, step.args), kOk) << step.args.dump();
            EXPECT_TRUE(fwtest::wait_until([&] { return step.done(w); })) << step.args.dump();
        }

        // The window ends centred on the 1920 x 1080 screen (give or take its frame).
        EXPECT_TRUE(fwtest::wait_until([&] {
            auto at = w.inner_position();
            return at && std::abs(at->x - 320) <= 20 && at->y > 100 && at->y < 200;
        }));

        for (std::string op : {"Size", "max", "unmaximize"})
            EXPECT_EQ(ctl(w, {{"op", op}}), (fw::Json{{"ok", false}, {"value", "kolva_window_ctl: unknown op"}}));
        EXPECT_TRUE(inner(w, 1280, 800));
        EXPECT_FALSE(*w.is_maximized());

        ASSERT_TRUE(w.hide());
        EXPECT_EQ(fwtest::invoke(w, "kolva_window_ctl", {{"op", "front"}}), kOk);
        EXPECT_TRUE(*w.is_visible());

        (void)ctl(w, {{"op", "close"}});
        EXPECT_TRUE(fwtest::wait_until([&] { return !w.alive(); }));
    });
}

TEST(ShellWindowWebview, OpenWindow) {
    with_tester([](fw::App app, const fw::Window& w) {
        auto open = [&](fw::Json args) { return fwtest::invoke(w, "kolva_open_window", args); };
        const std::string far = "https://app.kolva.io/app/other/page";

        EXPECT_EQ(open({{"url", far}, {"label", "my game!/\u00fc"}, {"width", 200}, {"height", 300}}), kOk);
        auto game = app.window("mygame");
        ASSERT_TRUE(game);
        EXPECT_EQ(*game->title(), "\u06A9\u0648\u0644\u0648\u0627");
        EXPECT_TRUE(fwtest::wait_until([&] { return inner(*game, 480, 360); }));
        // Whatever page it opened (here the error page of an unreachable one),
        // the page script measures it against the built-in start address.
        const fw::Json globals = {"https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61", true, "undefined"};
        EXPECT_TRUE(fwtest::wait_until([&] {
            auto seen = fwtest::eval(
                *game, "return [window.__KV_PANEL_URL, window.__KOLVA_DESKTOP__, typeof window.__KV_BOOT_LANG];");
            return seen && *seen == globals;
        }));

        EXPECT_EQ(open({{"url", far}, {"title", ""}}), kOk);
        ASSERT_TRUE(app.window("kolva-game"));
        EXPECT_EQ(*app.window("kolva-game")->title(), "");

        // An existing label is brought to the front and keeps its page.
        std::string page = *w.url(), title = *w.title();
        EXPECT_EQ(open({{"url", far}, {"label", "tester"}, {"title", "other"}}), kOk);
        EXPECT_EQ(*w.url(), page);
        EXPECT_EQ(*w.title(), title);
        EXPECT_EQ(app.windows().size(), 3u);
    });
}

}  // namespace
