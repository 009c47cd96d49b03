// The page script in real WebKit pages: the fake platform serves the pages
// over TLS on the platform's own hosts, and a test application on the
// framework stands in for the shell, answering the commands the script calls
// and recording them. Runs inside tests/e2e/in-platform-namespace.sh under a
// display.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.hpp"
#include "fw/handles.hpp"
#include "kolva/page_scripts.hpp"
#include "webview_harness.hpp"

using fw::Json;

namespace {

constexpr char kHost[] = "https://app.kolva.io";
constexpr char kStart[] = "https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61";
constexpr char kCatalogue[] = "https://app.kolva.io/app/quorel-desktop";
constexpr char kInstallerUrl[] = "https://app.kolva.io/dl/quorel-setup.exe";
constexpr std::size_t kMiB = 1024 * 1024;

const std::vector<std::string> kCommands = {
    "tts_available", "tts_speak", "tts_stop", "kolva_app_ready", "kolva_quorel_begin", "kolva_quorel_chunk",
    "kolva_quorel_install", "kolva_quorel_cancel", "kolva_quorel_installed", "kolva_quorel_launch"};

// Collects the installer bridge's replies from the first script on.
constexpr char kCatalogueHtml[] =
    "<!doctype html><html><head><script>"
    "window.replies = [];"
    "addEventListener('message', e => { if (e.data && e.data.kolvaQuorelReply === 1) replies.push(e.data); });"
    "window.ask = m => postMessage(Object.assign({kolvaQuorel: 1}, m), '*');"
    "</script></head><body>catalogue</body></html>";

// Bytes of every value, so that the base64 path carries them all.
std::string file_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The shell's side of the commands: answers like the shell and records what
// the page sent. The chunk data is kept decoded, the calls carry its size.
struct FakeShell {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> calls;
    std::string download;

    std::vector<Json> calls_to(const std::string& command) {
        std::scoped_lock lock(mutex);
        std::vector<Json> found;
        for (const auto& [name, args] : calls)
            if (name == command) found.push_back(args);
        return found;
    }

    bool handle(fw::PageRequest& request) {
        const auto* body = std::get_if<Json>(&request.body);
        Json args = body ? *body : Json();
        for (const auto& [key, text] : request.texts.entries) args[std::string(key)] = std::string(text);
        Json answer = nullptr;
        std::scoped_lock lock(mutex);
        if (request.command == "tts_available") {
            answer = true;
        } else if (request.command == "kolva_quorel_begin") {
            download.clear();
            answer = "/tmp/kolva-quorel/" + args.value("filename", std::string());
        } else if (request.command == "kolva_quorel_chunk") {
            gsize size = 0;
            fw::GFreePtr<guchar> bytes(g_base64_decode(args.value("data", std::string()).c_str(), &size));
            download.append(reinterpret_cast<const char*>(bytes.get()), size);
            args = {{"bytes", size}};
            answer = download.size();
        } else if (request.command == "kolva_quorel_install") {
            answer = {{"exit", 0}, {"path", "/x"}};
        } else if (std::ranges::find(kCommands, request.command) == kCommands.end()) {
            return false;
        }
        calls.emplace_back(request.command, std::move(args));
        request.responder.resolve(answer);
        return true;
    }
};

Json js(const fw::Window& window, const std::string& code) {
    auto result = fwtest::eval(window, code);
    return result ? *result : Json{{"script_error", result.error()}};
}

// Polls `code` until it gives `expected`; the last value seen either way.
Json settle_on(const fw::Window& window, const std::string& code, const Json& expected) {
    Json seen;
    fwtest::wait_until([&] { return (seen = js(window, code)) == expected; }, std::chrono::seconds(20));
    return seen;
}

// Lets anything the page has in flight reach the shell before a check that
// something did not happen.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

// Posts the install request and waits until its job has ended; the job's
// replies. `before` runs first, in the same page turn.
Json job(const fw::Window& w, const Json& request, const std::string& before = "") {
    return js(w, before + "ask(" + request.dump() + ");" + R"(
        for (;;) {
            const mine = replies.filter(r => r.key === )" + request["key"].dump() + R"();
            if (mine.some(r => r.op === 'state' && ['installed', 'failed', 'cancelled'].includes(r.state)))
                return mine;
            await new Promise(r => setTimeout(r, 50));
        })");
}

std::vector<std::string> states(const Json& replies) {
    std::vector<std::string> out;
    for (const auto& r : replies)
        if (r["op"] == "state") out.push_back(r["state"]);
    return out;
}

struct DesktopBridge : ::testing::Test {
    static inline std::unique_ptr<fake::FakePlatform> platform;
    FakeShell shell;

    static void SetUpTestSuite() {
        const char* ca = std::getenv("KOLVA_TEST_CA_DIR");
        if (!ca || !std::getenv("DISPLAY")) return;
        platform = std::make_unique<fake::FakePlatform>(fake::FakePlatform::Options{
            .port = 443, .cert_file = std::string(ca) + "/server.pem", .key_file = std::string(ca) + "/server.key"});
    }
    static void TearDownTestSuite() { platform.reset(); }

    void SetUp() override {
        if (!platform) GTEST_SKIP() << "needs tests/e2e/in-platform-namespace.sh and a display";
        platform->clear_requests();
    }

    // Runs the test application with the window "main" opened at `url`, the
    // page globals and the script as its initialisation script.
    void run(const std::string& url, const std::function<void(const fw::Window&)>& body) {
        fwtest::Assets assets;
        auto context = fwtest::make_context(
            fwtest::grant(kCommands, {"main"}, {"https://app.kolva.io", "https://*.kolva.io"}), assets.table());
        fw::Builder builder;
        builder.invoke_handler([this](fw::PageRequest& request) { return shell.handle(request); });
        int status = fwtest::run(builder, std::move(context), {}, [&](fw::App app) {
            fw::WindowSpec spec;
            spec.label = "main";
            spec.page = fw::Page::remote(*fw::parse_url(url));
            spec.init_scripts = {"window.__KV_PANEL_URL=" + Json(kStart).dump() + ";\n" +
                                 std::string(kolva::desktop_bridge_script())};
            auto window = app.create_window(spec);
            ASSERT_TRUE(window) << window.error();
            body(*window);
        });
        EXPECT_EQ(status, 0);
    }

    // Runs the window at the software catalogue, from the moment it has loaded.
    void run_catalogue(const std::function<void(const fw::Window&)>& body) {
        platform->page("/app/quorel-desktop", kCatalogueHtml);
        run(kCatalogue, [&](const fw::Window& w) {
            ASSERT_TRUE(fwtest::wait_loaded(w));
            body(w);
        });
    }

    // The platform serves `bytes` at kInstallerUrl, 256 KiB at a time.
    static void serve_installer(const std::string& bytes) {
        platform->reply("/dl/quorel-setup.exe",
                        {.body = bytes, .content_type = "application/octet-stream", .stream_piece = 256 * 1024});
    }
};

TEST_F(DesktopBridge, ScopeGuardSendsLauncherLandingsBackToThePanelThreeTimes) {
    for (const char* path : {"/", "/app/photogrammetry", "/app/photogrammetry/x"})
        platform->page(path, "<!doctype html><title>page</title>");
    // Where the window is, whether it has loaded, and the bounce count.
    const std::string where =
        "const r = JSON.parse(sessionStorage.getItem('kolva.scope.bounce'));"
        "return [location.href, document.readyState, r && r.n, typeof (r && r.t)];";
    auto at = [](const std::string& href, int n) { return Json{href, "complete", n, "number"}; };
    const std::string launcher = std::string(kHost) + "/";

    run(launcher, [&](const fw::Window& w) {
        EXPECT_EQ(settle_on(w, where, at(kStart, 1)), at(kStart, 1));
        struct Step { std::string go; Json lands; };
        const Step steps[] = {
            {std::string(kHost) + "/app/photogrammetry/x", at(std::string(kHost) + "/app/photogrammetry/x", 1)},
            {std::string(kHost) + "/?auth=1", at(std::string(kHost) + "/?auth=1", 1)},
            {launcher, at(kStart, 2)},
            {launcher, at(kStart, 3)},
            // The fourth landing within the bounce window stays.
            {launcher, at(launcher, 3)},
        };
        for (const auto& step : steps) {
            ASSERT_TRUE(w.navigate(step.go));
            EXPECT_EQ(settle_on(w, where, step.lands), step.lands) << step.go;
        }
        settle();
        EXPECT_EQ(js(w, where), at(launcher, 3));
    });
    // Each landing at "/" fetched the launcher; each redirect fetched the panel.
    EXPECT_EQ(platform->requests_to("/").size(), 5u);
    EXPECT_EQ(platform->requests_to("/app/photogrammetry").size(), 3u);
}

TEST_F(DesktopBridge, SpeechBridgeAnswersThePageAndIgnoresAnOpaqueFrame) {
    platform->page("/app/photogrammetry", "<!doctype html><body>panel</body>");
    run(kStart, [&](const fw::Window& w) {
        ASSERT_TRUE(fwtest::wait_loaded(w));
        EXPECT_EQ(js(w, R"(
            const pong = new Promise(r => addEventListener('message', e => {
                if (e.data && e.data.type === 'kolva.tts.pong') r(e.origin);
            }));
            postMessage({type: 'kolva.tts.ping'}, '*');
            return await Promise.race([pong, new Promise(r => setTimeout(() => r('no pong'), 10000))]);)"),
                  kHost);

        // Cut to 400 UTF-16 units first, then trimmed: the spaces at the cut go.
        const std::string kept = [] {
            std::string s;
            for (int i = 0; i < 397; ++i) s += "\u0634";
            return s;
        }();
        const std::string text = "  " + kept + " " + std::string(600, 'y');
        ASSERT_EQ(js(w, "postMessage({type: 'kolva.tts.speak', text: " + Json(text).dump() + "}, '*'); return 1;"), 1);

        // A sandboxed frame has the opaque origin "null": its messages do not count.
        ASSERT_EQ(js(w, R"(
            const done = new Promise(r => addEventListener('message', e => { if (e.data === 'frame done') r(); }));
            const frame = document.createElement('iframe');
            frame.sandbox = 'allow-scripts';
            frame.srcdoc = "<script>parent.postMessage({type: 'kolva.tts.speak', text: 'from frame'}, '*');" +
                           "parent.postMessage({type: 'kolva.tts.stop'}, '*');" +
                           "parent.postMessage('frame done', '*');<\/script>";
            document.body.appendChild(frame);
            await done;
            postMessage({type: 'kolva.tts.speak', text: 'after frame', lang: 'en-US', rate: 2}, '*');
            return 1;)"),
                  1);
        EXPECT_TRUE(fwtest::wait_until([&] { return shell.calls_to("tts_speak").size() == 2; }));
        settle();
        EXPECT_EQ(shell.calls_to("tts_speak"),
                  (std::vector<Json>{{{"text", kept}, {"lang", "fa-IR"}, {"rate", 1}},
                                     {{"text", "after frame"}, {"lang", "en-US"}, {"rate", 2}}}));
        EXPECT_TRUE(shell.calls_to("tts_stop").empty());
        EXPECT_EQ(shell.calls_to("tts_available").size(), 1u);
    });
}

TEST_F(DesktopBridge, InstallerBridgeGreetsTheCatalogueUnasked) {
    run_catalogue([&](const fw::Window& w) {
        const Json hello = Json::array({{{"kolvaQuorelReply", 1}, {"op", "hello"}, {"ok", true}}});
        EXPECT_EQ(settle_on(w, "return replies;", hello), hello);
    });
}

TEST_F(DesktopBridge, InstallerBridgeStreamsTheDownloadIntoTheShellInFlushedChunks) {
    const std::string installer = file_of(5 * kMiB);
    serve_installer(installer);
    run_catalogue([&](const fw::Window& w) {
        // The sizes of the body's reads as the page gets them: the engine
        // decides those, and joins the server's pieces when the page is slow.
        auto replies = job(w, {{"op", "install"}, {"key", "q"}, {"size", 5 * kMiB + 4096}, {"url", kInstallerUrl}}, R"(
            window.reads = [];
            const read = ReadableStreamDefaultReader.prototype.read;
            ReadableStreamDefaultReader.prototype.read = function () {
                return read.call(this).then(r => { if (!r.done) reads.push(r.value.length); return r; });
            };)");
        EXPECT_EQ(replies.back(),
                  (Json{{"kolvaQuorelReply", 1}, {"op", "state"}, {"key", "q"}, {"state", "installed"}, {"path", "/x"}}));
        // The total is the response's Content-Length, not the catalogue's size.
        EXPECT_EQ(shell.calls_to("kolva_quorel_begin"),
                  (std::vector<Json>{{{"filename", "quorel-setup.exe"}, {"total", 5 * kMiB}}}));
        // The page flushes at the first read that brings it to 2 MiB, and
        // the rest at the end: every chunk but the last holds 2 MiB, none
        // holds more than 2 MiB and one read (at most the largest the page
        // got), and the chunks make up the file.
        const Json reads = js(w, "return reads;");
        ASSERT_TRUE(reads.is_array() && !reads.empty()) << reads;
        const std::size_t largest_read = std::ranges::max(reads).get<std::size_t>();
        auto chunks = shell.calls_to("kolva_quorel_chunk");
        ASSERT_FALSE(chunks.empty());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i) + " of " + std::to_string(chunks.size()));
            const auto bytes = chunks[i]["bytes"].get<std::size_t>();
            if (i + 1 < chunks.size()) {
                EXPECT_GE(bytes, 2 * kMiB);
            }
            EXPECT_GT(bytes, 0u);
            EXPECT_LE(bytes, 2 * kMiB + largest_read) << "largest read " << largest_read;
        }
        std::scoped_lock lock(shell.mutex);
        EXPECT_TRUE(shell.download == installer);
    });
}

TEST_F(DesktopBridge, InstallerBridgeCancelAbortsTheRunningDownload) {
    serve_installer(file_of(5 * kMiB));
    run_catalogue([&](const fw::Window& w) {
        // The page cancels as soon as the job says that it is downloading.
        auto replies = job(w, {{"op", "install"}, {"key", "c"}, {"url", "/dl/quorel-setup.exe"}}, R"(
            addEventListener('message', e => {
                if (e.data && e.data.kolvaQuorelReply === 1 && e.data.key === 'c' && e.data.state === 'downloading')
                    ask({op: 'cancel', key: 'c'});
            });)");
        EXPECT_EQ(states(replies), (std::vector<std::string>{"downloading", "cancelled"}));
        // The reason is the engine's own text for the aborted transfer.
        EXPECT_TRUE(replies.back()["reason"].is_string());
        EXPECT_TRUE(fwtest::wait_until([&] { return shell.calls_to("kolva_quorel_cancel").size() == 1; }));
        EXPECT_TRUE(shell.calls_to("kolva_quorel_install").empty());
    });
}

TEST_F(DesktopBridge, ReadySignalOncePerTopLevelPageAndNotForManualPagesOrFrames) {
    platform->page("/app/photogrammetry/manual",
                   "<!doctype html><head><meta name=\"kolva-splash\" content=\"manual\"></head><body>manual</body>");
    platform->page("/app/photogrammetry", "<!doctype html><body>panel<iframe src=\"/home\"></iframe></body>");
    platform->page("/home", "<!doctype html><body>launcher home</body>");

    run(std::string(kHost) + "/app/photogrammetry/manual", [&](const fw::Window& w) {
        ASSERT_TRUE(fwtest::wait_loaded(w));
        settle();
        EXPECT_TRUE(shell.calls_to("kolva_app_ready").empty());

        ASSERT_TRUE(w.navigate(kStart));
        EXPECT_TRUE(fwtest::wait_until([&] { return shell.calls_to("kolva_app_ready").size() == 1; },
                                       std::chrono::seconds(20)));
        // The frame is a launcher page: none of the sections ran in it, so it
        // was neither guarded nor given the globals.
        const Json frame = {"/home", "undefined", "undefined", "undefined", "undefined"};
        EXPECT_EQ(settle_on(w, R"(
            const f = document.querySelector('iframe').contentWindow;
            if (f.document.readyState !== 'complete') return null;
            return [f.location.pathname, typeof f.__KOLVA_DESKTOP__, typeof f.__KOLVA_DESKTOP_BRIDGE_INSTALLED__,
                    typeof f.__KV_SCOPE_GUARD__, typeof f.__kvScopeTarget];)",
                            frame),
                  frame);
        EXPECT_EQ(js(w, "return [window.__KOLVA_DESKTOP__, typeof window.__kvScopeTarget];"),
                  (Json{true, "function"}));
        settle();
        EXPECT_EQ(shell.calls_to("kolva_app_ready").size(), 1u);
    });
}

}  // namespace
