// The request path as a page sees it: answers, refusals, a wrong key, page
// services, events and local pages, in real webviews.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "webview_harness.hpp"

using fw::Json;

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><script>window.apiAtFirstScript = typeof window.__SHELL__;</script>"
    "</head><body>local</body></html>";

const std::vector<std::string> kGranted = {
    "echo", "fails", "later", "unknown_here", "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|title",
    "plugin:nomodule|x", "plugin:app|nocommand", "plugin:window|inner_size"};

bool handler(fw::PageRequest& request) {
    if (request.command == "echo") {
        auto text = request.args().text("text");
        text ? request.responder.resolve(Json{{"text", *text}, {"window", request.window.label()}})
             : request.responder.reject(text.error());
        return true;
    }
    if (request.command == "fails") {
        request.responder.reject("it failed");
        return true;
    }
    if (request.command == "later") {
        request.app.spawn([responder = request.responder, app = request.app] {
            auto n = app.run_blocking([] { return Json(41); });
            responder.resolve(n->get<int>() + 1);
        });
        return true;
    }
    return false;
}

struct Fixture : ::testing::Test {
    fwtest::Assets assets;
    fw::Builder builder;
    void SetUp() override {
        assets.add("/index.html", kPage).add("/splash.html", "<!doctype html><p>splash</p>");
        builder.invoke_handler(handler);
    }
    void run(std::function<void(fw::App, fw::Window)> body, std::string label = "main") {
        auto context = fwtest::make_context(fwtest::grant(kGranted, {"main", "w-*"}, {}), assets.table());
        int status = fwtest::run(
            builder, std::move(context), {},
            [&](fw::App app) {
                fw::WindowSpec spec;
                spec.label = label;
                spec.page = fw::Page::local("index.html");
                spec.title = "t";
                auto window = app.create_window(spec);
                ASSERT_TRUE(window) << window.error();
                ASSERT_TRUE(fwtest::wait_loaded(*window));
                body(app, *window);
            });
        EXPECT_EQ(status, 0);
    }
};

TEST_F(Fixture, CommandsAreAnsweredOrRefusedWithTheirTexts) {
    run([](fw::App, fw::Window w) {
        EXPECT_EQ(fwtest::invoke(w, "echo", {{"text", "hi"}}), (Json{{"ok", true}, {"value", {{"text", "hi"}, {"window", "main"}}}}));
        EXPECT_EQ(fwtest::invoke(w, "echo", Json::object())["value"], "command echo missing required key text");
        EXPECT_EQ(fwtest::invoke(w, "fails", {}), (Json{{"ok", false}, {"value", "it failed"}}));
        EXPECT_EQ(fwtest::invoke(w, "later", {})["value"], 42);
        EXPECT_EQ(fwtest::invoke(w, "unknown_here", {})["value"], "Command unknown_here not found");
        EXPECT_EQ(fwtest::invoke(w, "not_granted", {})["value"], "Command not_granted not allowed by ACL");
        EXPECT_EQ(fwtest::invoke(w, "plugin:window|close", {})["value"], "Command plugin:window|close not allowed by ACL");
        EXPECT_EQ(fwtest::invoke(w, "plugin:nomodule|x", {})["value"], "plugin nomodule not found");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|nocommand", {})["value"], "Command nocommand not found");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|name", {})["value"], "Test-app");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|version", {})["value"], "2.3.4");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|bundle_type", {})["value"], "appimage");
        EXPECT_EQ(fwtest::invoke(w, "plugin:window|title", {})["value"], "t");
        EXPECT_TRUE(fwtest::invoke(w, "plugin:window|inner_size", {})["value"].contains("width"));
    });
}

TEST_F(Fixture, AWindowWithoutAGrantIsRefusedEverything) {
    run([](fw::App, fw::Window w) {
        EXPECT_EQ(fwtest::invoke(w, "echo", {{"text", "x"}})["value"], "Command echo not allowed by ACL");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|name", {})["value"], "Command plugin:app|name not allowed by ACL");
    }, "splash");
}

TEST_F(Fixture, AWrongInvokeKeyIsNeverAnswered) {
    run([](fw::App, fw::Window w) {
        auto outcome = fwtest::eval(w,
            "const post = (m) => window.webkit.messageHandlers.__shell_ipc.postMessage(m);"
            "const calls = [post(['AAAAAAAAAAAAAAAAAAAA', 'echo', {text: 'x'}]), post('AAAAAAAAAAAAAAAAAAAA\"echo\"{}')];"
            "return await Promise.race([Promise.any(calls).then(() => 'answered', () => 'rejected'),"
            " new Promise(r => setTimeout(() => r('pending'), 700))]);");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, "pending");
    });
}

TEST_F(Fixture, ThePageApiIsThereBeforeThePagesFirstScript) {
    run([](fw::App, fw::Window w) {
        EXPECT_EQ(*fwtest::eval(w, "return window.apiAtFirstScript;"), "object");
        EXPECT_EQ(*fwtest::eval(w, "return typeof window.__SHELL_INTERNALS__.invoke;"), "function");
    });
}

TEST_F(Fixture, EventsFromTheShellReachListeners) {
    run([](fw::App app, fw::Window w) {
        ASSERT_TRUE(fwtest::eval(w, "window.got = []; await window.__SHELL__.event.listen('shell://ping', e => got.push(e.payload)); return 1;"));
        ASSERT_TRUE(app.emit("shell://ping", {{"n", 1}}));
        EXPECT_FALSE(app.emit("bad name!", nullptr));
        EXPECT_TRUE(fwtest::wait_until([&] { return *fwtest::eval(w, "return got.length;") == 1; }));
        EXPECT_EQ(*fwtest::eval(w, "return got[0];"), (Json{{"n", 1}}));
    });
}

TEST_F(Fixture, LocalPagesFallBackToThePlaceholder) {
    run([](fw::App, fw::Window w) {
        auto body = [&](const std::string& path) {
            return fwtest::eval(w, "const r = await fetch('" + path + "'); return [await r.text(), r.headers.get('content-security-policy')];");
        };
        EXPECT_EQ((*body("/splash"))[0], "<!doctype html><p>splash</p>");
        EXPECT_EQ((*body("/missing.js"))[0], kPage);
        EXPECT_EQ((*body("/"))[0], kPage);
        EXPECT_EQ((*body("/splash.html"))[1], nullptr);
    });
}

// Remote pages: the grant's URL pattern decides, by the page's own address.
TEST(RemotePages, AreMatchedByTheirAddress) {
    fake::FakePlatform server;
    server.page("/page", "<!doctype html><p>remote</p>");
    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html>");
    fw::AccessTable access = fwtest::grant({"echo"}, {"main"}, {"http://127.0.0.1:*"});
    auto narrow = fwtest::grant({"fails"}, {"main"}, {"https://app.example.org"});
    access.allowed.merge(narrow.allowed);
    fw::Builder builder;
    builder.invoke_handler(handler);
    int status = fwtest::run(builder, fwtest::make_context(std::move(access), assets.table()), {}, [&](fw::App app) {
        fw::WindowSpec spec;
        spec.label = "main";
        spec.page = fw::Page::remote(*fw::parse_url(server.base_url() + "/page"));
        auto w = app.create_window(spec);
        ASSERT_TRUE(w && fwtest::wait_loaded(*w));
        EXPECT_EQ(fwtest::invoke(*w, "echo", {{"text", "r"}})["value"]["text"], "r");
        EXPECT_EQ(fwtest::invoke(*w, "fails", {})["value"], "Command fails not allowed by ACL");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
