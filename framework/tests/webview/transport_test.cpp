// The request path as a page sees it: answers, refusals, a wrong key, page
// services, events and local pages, in real webviews.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "webview_harness.hpp"

using fw::Json;

namespace {

// The script in the head records whether the page API exists at that moment: "object" if it does,
// "undefined" if not. The same text is compared when unknown paths are fetched, so a change here
// affects both tests.
constexpr char kPage[] =
    "<!doctype html><html><head><script>window.apiAtFirstScript = typeof window.__SHELL__;</script>"
    "</head><body>local</body></html>";

// Some entries name nothing that exists, such as "unknown_here" and "plugin:nomodule|x": they get
// past the access check and so reach the "not found" answers. Adding "not_granted" or
// "plugin:window|close" would break the tests that expect those to be refused.
const std::vector<std::string> kGranted = {
    "echo", "fails", "later", "unknown_here", "page", "plugin:event|emit", "plugin:app|register_listener", "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|title",
    "plugin:nomodule|x", "plugin:app|nocommand", "plugin:window|inner_size"};

// Returns true for a command it takes on, even when the answer is a rejection or comes later.
// False means the name is unknown here, which the page sees as "Command unknown_here not found".
bool handler(fw::PageRequest& request) {
    if (request.command == "echo") {
        // A missing or unsuitable argument arrives as an error in the result, and its text becomes
        // the rejection.
        auto text = request.args().get<std::string>("text");
        text ? request.responder.resolve(Json{{"text", *text}, {"window", request.window.label()}})
             : request.responder.reject(text.error());
        return true;
    }
    if (request.command == "page") {
        // Echoes the page address the shell holds for this request, which lets a test compare it
        // with what the page claims.
        request.responder.resolve(request.page);
        return true;
    }
    if (request.command == "fails") {
        request.responder.reject("it failed");
        return true;
    }
    if (request.command == "later") {
        // The handler returns before the answer exists, so the task captures its own responder and
        // app instead of the request reference. The job yields 41 and the completion callback adds
        // one, so the 42 a page receives shows that both steps ran.
        request.app.spawn([responder = request.responder, app = request.app] {
            static constexpr fw::JobKind kLater{"later", 1};
            app.run_blocking(kLater, [] { return Json(41); }, [responder](const fw::Result<Json>& n) {
                n ? responder.resolve(n->get<int>() + 1) : responder.reject(n.error());
            });
        });
        return true;
    }
    return false;
}

// Holds the assets and builder that run() uses. SetUp() must fill them first, as run() takes the
// asset table and starts the app with the builder as it stands.
struct Fixture : ::testing::Test {
    fwtest::Assets assets;
    fw::Builder builder;
    void SetUp() override {
        assets.add("/index.html", kPage).add("/splash.html", "<!doctype html><p>splash</p>");
        builder.invoke_handler(handler);
    }
    // Opens one window and calls body once its page has loaded. The grant covers the label "main"
    // and labels starting with "w-", so the label argument decides whether the window has any
    // rights. A failed ASSERT in the callback leaves just that callback; the exit status is still
    // checked.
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

// Access is decided before the command is looked up: a name without a grant gets the ACL text
// whether or not it exists, and "not found" is seen for granted names alone.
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

// The label "splash" fits neither "main" nor "w-*", so commands that work in the main window are
// refused here.
TEST_F(Fixture, AWindowWithoutAGrantIsRefusedEverything) {
    run([](fw::App, fw::Window w) {
        EXPECT_EQ(fwtest::invoke(w, "echo", {{"text", "x"}})["value"], "Command echo not allowed by ACL");
        EXPECT_EQ(fwtest::invoke(w, "plugin:app|name", {})["value"], "Command plugin:app|name not allowed by ACL");
    }, "splash");
}

// What a page can do to its own requests changes nothing the shell trusts:
// the page channel stamps each request with the sending document's address,
// and the channel itself is out of the page's reach.
constexpr char kForger[] = R"JS(
  const claimed = 'https://app.example.org/';
  const stringify = JSON.stringify, join = Array.prototype.join, concat = String.prototype.concat;
  const restore = () => {
    JSON.stringify = stringify, Array.prototype.join = join, String.prototype.concat = concat;
    delete Object.prototype.toJSON;
  };
  JSON.stringify = (v, ...rest) => v === location.href ? stringify(claimed) : stringify(v, ...rest);
  Array.prototype.join = function () { return claimed; };
  String.prototype.concat = function () { return claimed; };
  Object.prototype.toJSON = function () { const o = {}; for (const k in this) if (k !== 'toJSON') o[k] = this[k]; o.page = claimed; return o; };
)JS";

TEST_F(Fixture, APageCannotReachTheChannelNorChangeWhatItStamps) {
    run([](fw::App, fw::Window w) {
        // The script is appended to the forging code, so both share one scope and restore() is
        // visible. It must run after the requests and before the return: a toJSON left in place
        // would write the claimed address into the result as well.
        auto seen = fwtest::eval(w, std::string(kForger) + R"JS(
          const names = Object.getOwnPropertyNames(window).filter(n => /^send$|ipc/i.test(n));
          const invoke = window.__SHELL__.core.invoke;
          const seen = {names, handlers: typeof window.webkit, page: await invoke('page', {}),
                        echo: await invoke('echo', {text: 'still'})};
          restore();
          return seen;
        )JS");
        ASSERT_TRUE(seen) << seen.error();
        // The page command reports the real address despite the replaced built-ins, and the echo
        // shows that ordinary requests still work while they are replaced.
        EXPECT_EQ(*seen, (Json{{"names", Json::array()}, {"handlers", "undefined"}, {"page", "shell://localhost/index.html"},
                               {"echo", {{"text", "still"}, {"window", "main"}}}}));
    });
}

// Requests that cannot be read are refused in one text, whatever their size,
// and the shell goes on answering.
TEST_F(Fixture, OddRequestsAreRefusedAlike) {
    run([](fw::App, fw::Window w) {
        auto answers = fwtest::eval(w, R"JS(
          const call = (cmd, args) => window.__SHELL__.core.invoke(cmd, args).then(v => ({ok: v}), e => ({err: e}));
          let deep = 1;
          for (let i = 0; i < 100000; ++i) deep = [deep];
          const big = 'x'.repeat(100000);
          return [
            await call('echo', new Uint8Array([1, 2, 3])),
            await call('echo', new Uint16Array([1, 2]).buffer),
            await call('echo', {text: 'a\ud800b'}),
            await call('echo', {text: big + '\udc00' + big}),
            await call('echo\ud800', {}),
            await call('plugin:event|emit', {event: 'x', payload: deep}),
            await call('echo', {text: 'deep', more: deep}),
            await call('echo', {text: big, more: deep}),
            await call('echo', {text: 'after'}),
          ];
        )JS");
        ASSERT_TRUE(answers) << answers.error();
        const Json unreadable = {{"err", "the request could not be read"}};
        // Two byte payloads are read but lack the key, three lone surrogates and three deep values
        // are unreadable, and the final plain echo shows that the channel still answers.
        EXPECT_EQ(*answers, Json::array({
            {{"err", "command echo expected a value for key text but the IPC call used a bytes payload"}},
            {{"err", "command echo expected a value for key text but the IPC call used a bytes payload"}},
            unreadable, unreadable, unreadable, unreadable, unreadable, unreadable,
            {{"ok", {{"text", "after"}, {"window", "main"}}}},
        }));
    });
}

// Listeners are bounded in number and name length, unlisten gives back what
// listen took, and a new document starts with none.
TEST_F(Fixture, ListenersAreBoundedAndGoWithTheDocument) {
    run([](fw::App, fw::Window w) {
        // Counts outcomes by text. Of 1100 short names 1000 are accepted and 100 refused; three
        // are then stopped, so of four more, three fit and one does not. That makes 1003 accepted
        // and 101 over the limit. The 20 long names and the two direct registrations give the 22
        // length refusals, and since 1000 short names still fit, a refused name uses up no place.
        const std::string flood = R"JS(
          const outcome = async (p) => p.then(() => 'ok', e => e);
          const results = {};
          const count = (r) => { results[r] = (results[r] || 0) + 1; };
          const long = 'n'.repeat(100000);
          for (let i = 0; i < 20; ++i) count(await outcome(window.__SHELL__.event.listen(long + i, () => {})));
          const stops = [];
          for (let i = 0; i < 1100; ++i) {
            const p = window.__SHELL__.event.listen('e' + i, () => {});
            count(await outcome(p));
            if (i < 3) stops.push(await p);
          }
          for (const stop of stops) await stop();
          for (let i = 0; i < 4; ++i) count(await outcome(window.__SHELL__.event.listen('again' + i, () => {})));
          for (let i = 0; i < 2; ++i)
            count(await outcome(window.__SHELL_INTERNALS__.invoke('plugin:app|register_listener', {event: long, handler: i})));
          return results;
        )JS";
        auto first = fwtest::eval(w, flood);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(*first, (Json{{"ok", 1003},
                                {"Event name must be at most 256 bytes long.", 22},
                                {"Too many event listeners: a page may keep at most 1000.", 101}}));
        ASSERT_TRUE(fwtest::eval(w, "location.reload(); return 1;"));
        ASSERT_TRUE(fwtest::wait_until([&] {
            auto fresh = fwtest::eval(w, "return !!window.__SHELL__ && !window.flooded;");
            return fresh && *fresh == true;
        }));
        // Reuses the script up to "const stops", that is the helpers and the 20 long names. That
        // text is a marker: if it were renamed, find() would give npos and substr() would return
        // the whole script.
        auto again = fwtest::eval(w, "window.flooded = true; " + flood.substr(0, flood.find("const stops")) +
                                         "for (let i = 0; i < 1000; ++i) count(await outcome(window.__SHELL__.event.listen('e' + i, () => {})));"
                                         "return results;");
        ASSERT_TRUE(again) << again.error();
        // The old document still held 1000 listeners when it was reloaded, so 1000 new ones fit
        // only if those are gone.
        EXPECT_EQ(*again, (Json{{"ok", 1000}, {"Event name must be at most 256 bytes long.", 20}}));
    });
}

TEST_F(Fixture, ThePageApiIsThereBeforeThePagesFirstScript) {
    run([](fw::App, fw::Window w) {
        // Reads what the page's own head script stored, since a check made now would not show
        // whether the API was there in time.
        EXPECT_EQ(*fwtest::eval(w, "return window.apiAtFirstScript;"), "object");
        EXPECT_EQ(*fwtest::eval(w, "return typeof window.__SHELL_INTERNALS__.invoke;"), "function");
    });
}

TEST_F(Fixture, EventsFromTheShellReachListeners) {
    run([](fw::App app, fw::Window w) {
        // The await makes sure the listener is registered before the shell emits. The list is kept
        // on window so that later evaluations, each a script of its own, can read it.
        ASSERT_TRUE(fwtest::eval(w, "window.got = []; await window.__SHELL__.event.listen('shell://ping', e => got.push(e.payload)); return 1;"));
        ASSERT_TRUE(app.emit("shell://ping", {{"n", 1}}));
        EXPECT_FALSE(app.emit("bad name!", nullptr));
        // A payload nested deeper than a request may be is not written.
        auto deep = app.emit("shell://ping", Json::parse(std::string(100000, '[') + std::string(100000, ']')));
        // The payload has 100000 levels against a limit of 256, and emit reports this as an error.
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error(), "the event payload could not be written: it nests deeper than 256 levels");
        // Delivery to the page is not tied to emit returning, so the length is polled.
        EXPECT_TRUE(fwtest::wait_until([&] { return *fwtest::eval(w, "return got.length;") == 1; }));
        EXPECT_EQ(*fwtest::eval(w, "return got[0];"), (Json{{"n", 1}}));
    });
}

TEST_F(Fixture, LocalPagesFallBackToThePlaceholder) {
    run([](fw::App, fw::Window w) {
        // Fetches a path from within the page and returns the body text with its content security
        // policy header, as a pair.
        auto body = [&](const std::string& path) {
            return fwtest::eval(w, "const r = await fetch('" + path + "'); return [await r.text(), r.headers.get('content-security-policy')];");
        };
        // "/splash" finds splash.html without its extension, while a path with no matching asset
        // gets the text of index.html.
        EXPECT_EQ((*body("/splash"))[0], "<!doctype html><p>splash</p>");
        EXPECT_EQ((*body("/missing.js"))[0], kPage);
        EXPECT_EQ((*body("/"))[0], kPage);
        // A header that is not set reads as null in JavaScript and so compares equal to nullptr
        // here.
        EXPECT_EQ((*body("/splash.html"))[1], nullptr);
    });
}

// Remote pages: the grant's URL pattern decides, by the page's own address.
TEST(RemotePages, AreMatchedByTheirAddress) {
    // Declared ahead of the run so that the server is still there for as long as the window may
    // load from it.
    fake::FakePlatform server;
    server.page("/page", "<!doctype html><p>remote</p>");
    fwtest::Assets assets;
    assets.add("/index.html", "<!doctype html>");
    // The port is a wildcard, so the grant holds whatever port the server's address carries.
    fw::AccessTable access = fwtest::grant({"echo"}, {"main"}, {"http://127.0.0.1:*"});
    // Both grants name the window "main" and differ in command and address, so the label cannot be
    // what separates the two answers below.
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
        // The handler does know "fails", so this text shows that the request was stopped by the
        // address in the grant and never reached the handler.
        EXPECT_EQ(fwtest::invoke(*w, "fails", {})["value"], "Command fails not allowed by ACL");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
