// The real shell binary against the fake platform on https://app.kolva.io,
// inside tests/e2e/in-platform-namespace.sh and under a display. The test
// pages report what they see with fetch('/report/NAME', {method: 'POST'}).
#include "platform_test.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "fw/handles.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPanelPath = "/app/photogrammetry";
using e2e::kWait;

// Page-side helpers shared by every test page.
constexpr const char* kPageLib = R"JS(
async function probe() {
  const out = {};
  if (!window.__SHELL__) return {error: 'no window.__SHELL__'};
  for (const cmd of ['kolva_gate_show', 'tavo_devtools', 'av_scan', 'plugin:app|name', 'plugin:tray|new']) {
    try { out[cmd] = {ok: await window.__SHELL__.core.invoke(cmd)}; }
    catch (e) { out[cmd] = {err: String(e)}; }
  }
  return out;
}
// Runs `then` once the document is visible (the main window starts hidden),
// or after 20 s all the same, so that a report always arrives.
function whenVisible(then) {
  let done = false;
  const once = () => { if (!done) { done = true; then(); } };
  if (document.visibilityState === 'visible') return once();
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') once(); });
  setTimeout(once, 20000);
}
)JS";

std::string page(const std::string& head, const std::string& script) {
    return "<!doctype html><html><head><meta charset=utf-8><title>test panel</title>" + head +
           "</head><body style=\"margin:0;background:#1e6f50;color:#fff;font:48px sans-serif\">"
           "<h1 style=\"padding:40px\">kolva e2e test panel</h1><script>" +
           e2e::kPageHelpers + kPageLib + script + "</script></body></html>";
}

void save_screenshot(const std::string& name) {
    std::filesystem::create_directories(KOLVA_ARTIFACTS_DIR);
    GdkWindow* root = gdk_get_default_root_window();
    fw::GObjectPtr<GdkPixbuf> shot(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    ASSERT_TRUE(shot) << "no screenshot of the root window";
    std::string path = std::string(KOLVA_ARTIFACTS_DIR) + "/" + name;
    GError* raw = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot.get(), path.c_str(), "png", &raw, nullptr)) << (raw ? raw->message : "");
    fw::GErrorPtr error(raw);
}

class ShellE2E : public e2e::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        if (!gdk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display for screenshots";
    }

    void start_shell() {
        shell_.emplace(KOLVA_SHELL_BINARY, std::vector<std::string>{},
                       std::map<std::string, std::string>{
                           {"KOLVA_SHARED_SIGNIN", "0"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE.UTF-8"}});
    }
};

TEST_F(ShellE2E, PanelSeesItsGlobalsAndTheCommandGrantsThenTheSplashGivesWay) {
    platform_->page(kPanelPath, page("", R"JS(
const states = [document.visibilityState];
document.addEventListener('visibilitychange', () => states.push(document.visibilityState));
whenVisible(async () => {
  const commands = await probe();
  report('panel', {panel_url: window.__KV_PANEL_URL, boot_lang: window.__KV_BOOT_LANG,
                   gate: window.__KV_SHELL_GATE, states, commands});
});
)JS"));
    start_shell();

    ASSERT_TRUE(shell_->wait_for_stderr(std::regex(R"(\[kolva-signin\] start: off\n)"), kWait));
    auto closed = shell_->wait_for_stderr(std::regex(R"(splash: closed after (\d+) ms \(([a-z ]+)\)\n)"), kWait);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)[2], "page ready");

    json seen = wait_for_report(*platform_, "panel");
    EXPECT_EQ(seen["panel_url"], "https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61");
    EXPECT_EQ(seen["boot_lang"], "de");
    EXPECT_EQ(seen["gate"], false);
    // Hidden while the splash shows, visible once it has given way.
    ASSERT_TRUE(seen["states"].is_array() && !seen["states"].empty()) << seen.dump();
    EXPECT_EQ(seen["states"].front(), "hidden");
    EXPECT_EQ(seen["states"].back(), "visible");
    EXPECT_EQ(seen["commands"], json::parse(R"({
        "kolva_gate_show": {"ok": null},
        "tavo_devtools": {"err": "Command tavo_devtools not found"},
        "av_scan": {"err": "Command av_scan not allowed by ACL"},
        "plugin:app|name": {"ok": "Kolva-photogrammetry"},
        "plugin:tray|new": {"err": "plugin tray not found"}
    })")) << seen.dump(2);

    std::this_thread::sleep_for(1s);  // let the shown window paint
    save_screenshot("main-window.png");
}

TEST_F(ShellE2E, SplashTimesOutWhenAManualPageNeverReportsReady) {
    platform_->page(kPanelPath, page(R"(<meta name="kolva-splash" content="manual">)", ""));
    start_shell();

    ASSERT_TRUE(platform_->wait_for_request(kPanelPath, kWait)) << shell_->stderr_text();
    std::this_thread::sleep_for(3s);  // well inside the splash's time
    EXPECT_FALSE(shell_->wait_for_stderr(std::regex("splash: closed"), 0ms)) << "the splash closed early";
    save_screenshot("splash.png");

    auto closed = shell_->wait_for_stderr(std::regex(R"(splash: closed after (\d+) ms \(([a-z ]+)\)\n)"), kWait);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)[2], "timeout");
}

TEST_F(ShellE2E, PagesOfOtherOriginsInTheMainWindowAreRefused) {
    fake::FakePlatform plain;  // http://127.0.0.1:PORT
    std::string probe_and_report = "probe().then((r) => report('probe', r))";
    platform_->page(kPanelPath, page("", "location.href = 'https://other.kolva.io/probe';"));
    platform_->page("/probe", page("", probe_and_report + ".then(() => { location.href = '" + plain.base_url() +
                                           "/probe'; });"));
    plain.page("/probe", page("", probe_and_report + ";"));
    start_shell();

    auto other = platform_->wait_for_request("/report/probe", kWait);
    ASSERT_TRUE(other) << shell_->stderr_text();
    EXPECT_EQ(other->headers["host"], "other.kolva.io");
    // A granted sibling host: the permission check passes, the own-page check refuses.
    json granted = json::parse(other->body, nullptr, false);
    EXPECT_EQ(granted["kolva_gate_show"], json::parse(R"({"err": "gate: not the application's own page"})"))
        << granted.dump(2);

    json refused = wait_for_report(plain, "probe");
    for (const char* cmd : {"kolva_gate_show", "tavo_devtools", "av_scan", "plugin:app|name", "plugin:tray|new"})
        EXPECT_EQ(refused[cmd], json({{"err", std::string("Command ") + cmd + " not allowed by ACL"}})) << cmd;
}

// Geolocation and camera are the panel host's; notifications nobody's. A
// granted location request can still fail for want of a position provider
// (code 2 or 3); only code 1 means the request was denied. Without capture
// devices getUserMedia fails before any permission request is made, so the
// camera checks only bite on a machine that has a microphone.
TEST_F(ShellE2E, PermissionRequestsFollowTheHostPolicy) {
    std::string media = R"JS(
async function media() {
  const out = {};
  out.notification = await Notification.requestPermission().catch((e) => 'error: ' + e);
  out.geolocation = await new Promise((done) => navigator.geolocation.getCurrentPosition(
      () => done('position'), (e) => done('code ' + e.code), {timeout: 5000}));
  out.user_media = navigator.mediaDevices
      ? await navigator.mediaDevices.getUserMedia({audio: true}).then(() => 'stream', (e) => e.name)
      : 'no mediaDevices';
  return out;
}
)JS";
    platform_->page(kPanelPath,
                    page("", media + "whenVisible(() => media().then((r) => report('panel', r)).then(() => {"
                                     " location.href = 'https://other.kolva.io/media'; }));"));
    platform_->page("/media", page("", media + "media().then((r) => report('other', r));"));
    start_shell();

    json panel = wait_for_report(*platform_, "panel");
    EXPECT_EQ(panel["notification"], "denied") << panel.dump();
    EXPECT_NE(panel["geolocation"], "code 1") << panel.dump();
    EXPECT_NE(panel["user_media"], "NotAllowedError") << panel.dump();

    json other = wait_for_report(*platform_, "other");
    EXPECT_EQ(other["notification"], "denied") << other.dump();
    EXPECT_EQ(other["geolocation"], "code 1") << other.dump();
    EXPECT_NE(other["user_media"], "stream") << other.dump();
}

}  // namespace
