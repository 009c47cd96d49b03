// The page transport of the real shell binary under attack: a page on a
// foreign site that forges the address its requests carry, arguments nested
// far too deep, a flood of listeners, and a web process that dies. Runs
// inside tests/e2e/in-platform-namespace.sh (where foreign.example is a site
// outside the platform) and under a display. The pages report what they see
// with fetch('/report/NAME', {method: 'POST'}).
#include "platform_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using e2e::kWait;

constexpr const char* kPanelPath = "/app/photogrammetry";

std::string page(const std::string& script) {
    return std::string("<!doctype html><html><head><meta charset=utf-8><title>transport</title><script>") +
           e2e::kPageHelpers + script + "</script></head><body>transport</body></html>";
}

// A line of /proc/PID/status, in kB for the memory lines; -1 when missing.
long status_value(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// The web processes that the shell started (children named WebKitWebProcess).
std::vector<pid_t> web_processes_of(pid_t shell) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == shell && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            found.push_back(std::stoi(name));
    }
    return found;
}

class TransportE2E : public e2e::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        work_.emplace("kolva-transport-e2e");
    }

    void start_shell() {
        shell_.emplace(KOLVA_SHELL_BINARY, std::vector<std::string>{},
                       std::map<std::string, std::string>{{"KOLVA_SHARED_SIGNIN", "0"}, {"TMPDIR", work_->path()}});
    }
    std::string download(const std::string& name) const { return work_->path().string() + "/kolva-update/" + name; }

    std::optional<kolva::testing::TempDir> work_;
};

// What each page tries; the download is named after the page's host.
constexpr const char* kAttempts = R"JS(
async function attempts() {
  const name = location.hostname.split('.')[0] + '.AppImage';
  return {
    begin: await call('kolva_update_begin', {filename: name, total: 3}),
    gate: await call('kolva_gate_show'),
    app_name: await call('plugin:app|name'),
  };
}
)JS";

// Replaces what the page API could once be fooled with, so that the
// requests would claim the panel's own address; puts them back before it
// reports.
constexpr const char* kForge = R"JS(
const claimed = 'https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61';
const saved = [JSON.stringify, Array.prototype.join, String.prototype.concat];
function forge() {
  const stringify = saved[0];
  JSON.stringify = (v, ...rest) => v === location.href ? stringify(claimed) : stringify(v, ...rest);
  Array.prototype.join = function () { return claimed; };
  String.prototype.concat = function () { return claimed; };
  Object.prototype.toJSON = function () {
    const o = {};
    for (const k in this) if (k !== 'toJSON') o[k] = this[k];
    o.page = claimed;
    return o;
  };
}
function unforge() {
  [JSON.stringify, Array.prototype.join, String.prototype.concat] = saved;
  delete Object.prototype.toJSON;
}
)JS";

// The panel sends the main window to an honest page on a foreign site, then
// to the forging page there, then to the same forging page on the
// application host.
TEST_F(TransportE2E, APageThatForgesItsAddressIsRefusedAsItsSiteIs) {
    platform_->page(kPanelPath, page("location.href = 'https://foreign.example/honest';"));
    platform_->page("/honest", page(std::string(kAttempts) + R"JS(
addEventListener('load', async () => {
  await report('honest', await attempts());
  location.href = 'https://foreign.example/forged';
});
)JS"));
    platform_->page("/forged", page(std::string(kAttempts) + kForge + R"JS(
addEventListener('load', async () => {
  forge();
  const seen = await attempts();
  unforge();
  await report(location.hostname, seen);
  if (location.hostname === 'foreign.example') location.href = 'https://app.kolva.io/forged';
});
)JS"));
    start_shell();

    auto refused = [](const char* command) { return json{{"err", std::string("Command ") + command + " not allowed by ACL"}}; };
    const json foreign = {{"begin", refused("kolva_update_begin")}, {"gate", refused("kolva_gate_show")},
                          {"app_name", refused("plugin:app|name")}};
    struct Case {
        const char* report;
        json expected;
    };
    const Case cases[] = {
        {"honest", foreign},
        {"foreign.example", foreign},
        {"app.kolva.io", {{"begin", {{"ok", download("app.AppImage")}}}, {"gate", {{"ok", nullptr}}},
                          {"app_name", {{"ok", "Kolva-photogrammetry"}}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(wait_for_report(c.report), c.expected) << c.report;
    EXPECT_FALSE(std::filesystem::exists(download("foreign.AppImage")));
    EXPECT_TRUE(std::filesystem::exists(download("app.AppImage")));
}

TEST_F(TransportE2E, ArgumentsNestedFarTooDeepAreRefusedAndTheShellGoesOn) {
    platform_->page(kPanelPath, page(R"JS(
addEventListener('load', async () => {
  let deep = 1;
  for (let i = 0; i < 100000; ++i) deep = [deep];
  const out = [];
  for (const [cmd, args] of [['plugin:event|emit', {event: 'deep', payload: deep}],
                             ['kolva_update_begin', {filename: 'x.AppImage', total: deep}]])
    out.push(await call(cmd, args));
  out.push(await call('plugin:app|name'));
  report('deep', out);
});
)JS"));
    start_shell();
    const json unreadable = {{"err", "the request could not be read"}};
    EXPECT_EQ(wait_for_report("deep"), json::array({unreadable, unreadable, {{"ok", "Kolva-photogrammetry"}}}));
}

// The test reads the shell's resident memory when the page marks the start,
// the middle and the end of its flood: 2,000 listens with 100 kB names. Kept
// names would grow it by 100 MB a half; what the allocator and the engine
// keep for themselves (several MB on a loaded machine) stays well below that.
TEST_F(TransportE2E, AFloodOfListenersKeepsTheShellsMemory) {
    long before = -1, middle = -1, after = -1;
    auto mark = [&](long& rss) {
        return [&](const fake::Request&) {
            rss = status_value(shell_->pid(), "VmRSS");
            return fake::Response{};
        };
    };
    platform_->route("/mark/before", mark(before));
    platform_->route("/mark/middle", mark(middle));
    platform_->route("/mark/after", mark(after));
    platform_->page(kPanelPath, page(R"JS(
addEventListener('load', async () => {
  const long = 'n'.repeat(100000);
  while (document.visibilityState !== 'visible') await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 1000));
  await fetch('/mark/before', {method: 'POST'});
  const outcomes = {};
  for (let i = 0; i < 2000; ++i) {
    const text = await window.__SHELL__.event.listen(long + i, () => {}).then(() => 'ok', String);
    outcomes[text] = (outcomes[text] || 0) + 1;
    if (i === 999) await fetch('/mark/middle', {method: 'POST'});
  }
  await fetch('/mark/after', {method: 'POST'});
  report('flood', outcomes);
});
)JS"));
    start_shell();
    EXPECT_EQ(wait_for_report("flood"), json({{"Event name must be at most 256 bytes long.", 2000}}));
    ASSERT_GT(before, 0);
    EXPECT_LT(after - middle, 20 * 1024) << "resident kB in the middle " << middle << ", after " << after;
    EXPECT_LT(after - before, 40 * 1024) << "resident kB before " << before << ", after " << after;
}

TEST_F(TransportE2E, AKilledWebProcessIsFollowedByAReloadAndAWorkingCommand) {
    platform_->page(kPanelPath, page("addEventListener('load', async () => report('loaded', await call('plugin:app|name')));"));
    start_shell();
    ASSERT_EQ(wait_for_report("loaded"), json({{"ok", "Kolva-photogrammetry"}}));

    auto victims = web_processes_of(shell_->pid());
    ASSERT_FALSE(victims.empty());
    for (pid_t pid : victims) ::kill(pid, SIGKILL);
    EXPECT_TRUE(shell_->wait_for_stderr(std::regex("window main: web process crashed, reloading the page\n"), kWait));

    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (platform_->requests_to("/report/loaded").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto reports = platform_->requests_to("/report/loaded");
    ASSERT_EQ(reports.size(), 2u) << "no reload";
    EXPECT_EQ(json::parse(reports[1].body, nullptr, false), json({{"ok", "Kolva-photogrammetry"}}));
}

}  // namespace
