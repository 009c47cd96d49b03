// Shared sign-in through the real shell binary: the start-up hand-off and its
// fall-backs, the sign-out watcher and the sign-in page commands, against the
// fake platform on https://app.kolva.io and a real Secret Service. Runs inside
// tests/e2e/in-platform-namespace.sh wrapping shared-signin/tests/with-keyring.sh,
// under a display. The shell shares the test's session bus and is given the
// test's own sign-in directory, so both see the same record, lock and marker.
#include "platform_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "fw/app.hpp"
#include "fw/handles.hpp"
#include "kolva_signin/device.hpp"
#include "kolva_signin/record.hpp"
#include "kolva_signin/vault.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace signin = kolva::signin;

constexpr const char* kPanelPath = "/app/photogrammetry";
constexpr const char* kPanelQuery = "standalone=1&sv=1.0.0.61";
constexpr const char* kSigninAgent = "KolvaDesktop-Signin/0.1.0";
using e2e::kWait;

constexpr const char* kUserId = "user-e2e_1";
constexpr const char* kStoredRefresh = "stored-refresh-token-0001";
constexpr const char* kRotatedRefresh = "rotated-refresh-token-0002";
constexpr const char* kAccess = "access-token-of-the-refresh";
// 32 bytes; "+", "/" and "=" must reach the hand-off address percent-encoded.
constexpr const char* kTicket = "Tk+/0123456789abcdefghijklmnop==";
constexpr const char* kShareTicket = "share-ticket-from-the-page-0003";
constexpr const char* kShareUser = "shared-user_2";
constexpr const char* kShareRefresh = "refresh-token-of-the-share-0004";
constexpr const char* kShareAccess = "access-token-of-the-share";

// Every test page gets the shared page helpers (report, call).
std::string page(const std::string& script) {
    return std::string("<!doctype html><html><head><meta charset=utf-8><title>sign-in test panel</title></head>"
                       "<body><script>") +
           e2e::kPageHelpers + script + "</script></body></html>";
}

fake::Response html(std::string body, std::map<std::string, std::string> headers = {}) {
    return {.body = std::move(body), .content_type = "text/html; charset=utf-8", .headers = std::move(headers)};
}

fake::Response json_reply(const json& body) { return {.body = body.dump()}; }

const fake::Response kRefreshed = json_reply({{"token", kAccess}, {"refreshToken", kRotatedRefresh}});
const fake::Response kTicketReply = json_reply({{"ticket", kTicket}});

class SigninE2E : public e2e::PlatformTest {
protected:
    void SetUp() override {
        if (!std::getenv("KOLVA_TEST_KEYRING") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "run through shared-signin/tests/with-keyring.sh";
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        ::unsetenv("KOLVA_SHARED_SIGNIN");  // shared sign-in on, as a user's shell starts
        ASSERT_TRUE(signin::vault_delete(signin::vault_ids()));
    }

    void seed_record() {
        auto record = signin::SharedRecord::create(kUserId, kStoredRefresh);
        ASSERT_TRUE(record);
        ASSERT_TRUE(signin::vault_save(signin::vault_ids(), record->to_json()));
    }

    std::optional<signin::SharedRecord> stored_record() {
        auto loaded = signin::vault_load(signin::vault_ids());
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : std::nullopt;
    }

    void start_shell() {
        shell_.emplace(KOLVA_SHELL_BINARY, std::vector<std::string>{},
                       std::map<std::string, std::string>{{"KOLVA_SIGNIN_DIR", dir_.path()}, {"LANG", "C.UTF-8"}});
    }

    // What follows "[kolva-signin] start: " in the hand-off's log line.
    std::string start_line() {
        auto line = shell_->wait_for_stderr(std::regex(R"(\[kolva-signin\] start: ([^\n]*)\n)"), kWait);
        return line ? (*line)[1] : "(no start line)";
    }

    // The main window's first request: the first one not sent by the
    // shell's own sign-in client.
    std::optional<fake::Request> first_page_request() {
        for (auto& request : platform_->requests())
            if (request.headers["user-agent"] != kSigninAgent) return request;
        return std::nullopt;
    }


    void expect_no_secret_in_stderr() {
        std::string text = shell_->stderr_text();
        for (const char* secret : {kStoredRefresh, kRotatedRefresh, kAccess, kTicket, kShareTicket, kShareRefresh,
                                   kShareAccess})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " reached the log";
    }

    kolva::testing::TempDir dir_{"kolva-signin-e2e"};
};

TEST_F(SigninE2E, StoredSessionIsHandedToTheMainWindowThroughATicket) {
    seed_record();
    platform_->reply("/api/auth/refresh", kRefreshed);
    platform_->reply("/api/sso/ticket", kTicketReply);
    platform_->page("/api/sso/session", page(""));
    start_shell();

    EXPECT_EQ(start_line(), "shared session → ticket hand-off");
    ASSERT_TRUE(platform_->wait_for_request("/api/sso/session", kWait));
    auto first = first_page_request();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/api/sso/session");
    EXPECT_EQ(first->query, "ticket=Tk%2B%2F0123456789abcdefghijklmnop%3D%3D"
                            "&next=%2Fapp%2Fphotogrammetry%3Fstandalone%3D1%26sv%3D1.0.0.61");

    auto refresh = platform_->requests_to("/api/auth/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(json::parse(refresh[0].body, nullptr, false), json({{"refreshToken", kStoredRefresh}}));
    auto ticket = platform_->requests_to("/api/sso/ticket");
    ASSERT_EQ(ticket.size(), 1u);
    EXPECT_EQ(ticket[0].headers["authorization"], std::string("Bearer ") + kAccess);

    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, kUserId);
    EXPECT_EQ(record->refresh_token, kRotatedRefresh);
    expect_no_secret_in_stderr();
}

enum class Left { Nothing, Stored, Rotated };

struct FallbackCase {
    const char* name;
    bool seeded;
    bool lock_held;  // a fresh device.lock of another shell
    fake::Response refresh;
    fake::Response ticket;
    const char* reason;
    Left left;
};

class SigninFallback : public SigninE2E, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SigninFallback, MainWindowOpensTheStartAddressItself) {
    const FallbackCase& c = GetParam();
    if (c.seeded) seed_record();
    if (c.lock_held) std::ofstream(dir_.path().string() + "/device.lock") << "1\n";
    platform_->reply("/api/auth/refresh", c.refresh);
    platform_->reply("/api/sso/ticket", c.ticket);
    start_shell();

    EXPECT_EQ(start_line(), std::string("own sign-in (") + c.reason + ")");
    ASSERT_TRUE(platform_->wait_for_request(kPanelPath, kWait));
    auto first = first_page_request();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, kPanelPath);
    EXPECT_EQ(first->query, kPanelQuery);
    EXPECT_TRUE(platform_->requests_to("/api/sso/session").empty());

    auto record = stored_record();
    switch (c.left) {
        case Left::Nothing: EXPECT_FALSE(record); break;
        case Left::Stored:
            ASSERT_TRUE(record);
            EXPECT_EQ(record->refresh_token, kStoredRefresh);
            break;
        case Left::Rotated:
            ASSERT_TRUE(record);
            EXPECT_EQ(record->refresh_token, kRotatedRefresh);
            break;
    }
    expect_no_secret_in_stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SigninFallback,
    ::testing::Values(
        FallbackCase{"NoRecord", false, false, kRefreshed, kTicketReply, "no-record", Left::Nothing},
        FallbackCase{"RefreshRefused", true, false, {.status = 401}, kTicketReply, "refused", Left::Nothing},
        FallbackCase{"RefreshServerError", true, false, {.status = 500}, kTicketReply, "offline", Left::Stored},
        FallbackCase{"RefreshNotJson", true, false, {.body = "ok"}, kTicketReply, "offline", Left::Stored},
        FallbackCase{"TicketRefused", true, false, kRefreshed, {.status = 403}, "refused", Left::Nothing},
        FallbackCase{"TicketTooShort", true, false, kRefreshed, json_reply({{"ticket", "abc"}}), "offline",
                     Left::Rotated},
        FallbackCase{"LockHeldElsewhere", true, true, kRefreshed, kTicketReply, "busy", Left::Stored}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigninE2E, SignOutElsewhereClearsTheSessionAndReturnsToTheStartAddress) {
    // A sign-out from before the start is the baseline, not a reason to act.
    signin::write_signed_out_at(dir_.path(), signin::now_ms() - 60'000);
    // The first load gets the session cookie. The shell does not wait for the
    // clearing before it navigates, so the load after the sign-out may still
    // send the cookie: that page asks until its requests go without it.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    platform_->route(kPanelPath, [served](const fake::Request&) {
        if (served->fetch_add(1) == 0)
            return html(page("report('loaded', {});"), {{"Set-Cookie", "kv_session=e2e; Path=/; Secure"}});
        return html(page(R"JS((async () => {
  const session = async () => (await (await fetch('/session', {cache: 'no-store'})).json()).cookie;
  while (await session()) await new Promise((r) => setTimeout(r, 100));
  report('cleared', {});
})();)JS"));
    });
    platform_->route("/session", [](const fake::Request& request) {
        auto cookie = request.headers.find("cookie");
        return json_reply(
            {{"cookie", cookie != request.headers.end() && cookie->second.find("kv_session") != std::string::npos}});
    });
    start_shell();
    EXPECT_EQ(start_line(), "own sign-in (no-record)");

    // The page's session cookie is in place: the report carries it.
    auto loaded = platform_->wait_for_request("/report/loaded", kWait);
    ASSERT_TRUE(loaded);
    ASSERT_NE(loaded->headers["cookie"].find("kv_session=e2e"), std::string::npos) << loaded->headers["cookie"];

    platform_->clear_requests();
    signin::write_signed_out_at(dir_.path());
    const std::regex noticed(R"(\[kolva-signin\] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n)");
    ASSERT_TRUE(shell_->wait_for_stderr(noticed, kWait));
    auto again = platform_->wait_for_request(kPanelPath, kWait);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->query, kPanelQuery);
    auto cleared = platform_->wait_for_request("/report/cleared", kWait);
    ASSERT_TRUE(cleared) << "the session cookie stayed";
    EXPECT_EQ(cleared->headers["cookie"].find("kv_session"), std::string::npos) << cleared->headers["cookie"];

    // Noticed once: later checks see nothing newer.
    std::this_thread::sleep_for(3500ms);
    std::string text = shell_->stderr_text();
    auto times = std::distance(std::sregex_iterator(text.begin(), text.end(), noticed), std::sregex_iterator());
    EXPECT_EQ(times, 1);
}

TEST_F(SigninE2E, PanelSharesItsSessionThenSignsOutEverywhere) {
    platform_->route("/api/sso/client-session", [](const fake::Request& request) {
        if (json::parse(request.body, nullptr, false) != json({{"ticket", kShareTicket}}))
            return fake::Response{.status = 403};
        return json_reply({{"user", {{"id", kShareUser}}}, {"token", kShareAccess}, {"refreshToken", kShareRefresh}});
    });
    platform_->reply("/proceed", json_reply({{"go", false}}));
    // The forget raises the marker, so this shell's own watcher sends the
    // window back to the panel: the second load signs out once more. That
    // navigation may come as soon as the forget has answered, so its report
    // is a keep-alive request, which outlives the page.
    const std::vector<std::string> loads = {
        page(std::string(R"JS((async () => {
  const before = await call('kolva_signin_state');
  const share = await call('kolva_signin_share', {ticket: '  )JS") + kShareTicket + R"JS(\n'});
  const after = await call('kolva_signin_state');
  await report('shared', {before, share, after});
  while (!(await (await fetch('/proceed')).json()).go) await new Promise((r) => setTimeout(r, 100));
  const forget = await call('kolva_signin_forget');
  fetch('/report/forget', {method: 'POST', body: JSON.stringify(forget), keepalive: true});
})();)JS"),
        page(R"JS((async () => {
  const forget = await call('kolva_signin_forget');
  report('forget-again', {forget, state: await call('kolva_signin_state')});
})();)JS"),
        page(""),
    };
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    platform_->route(kPanelPath, [loads, served](const fake::Request&) {
        return html(loads[std::min(served->fetch_add(1), loads.size() - 1)]);
    });
    start_shell();

    json shared = wait_for_report("shared");
    EXPECT_EQ(shared, json::parse(R"({"before": {"ok": {"signed_in": false}}, "share": {"ok": true},
                                      "after": {"ok": {"signed_in": true}}})"))
        << shared.dump();
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, kShareUser);
    EXPECT_EQ(record->refresh_token, kShareRefresh);
    EXPECT_TRUE(shell_->wait_for_stderr(std::regex(R"(\[kolva-signin\] adopt: shared record written\n)"), 0ms));

    platform_->reply("/proceed", json_reply({{"go", true}}));
    EXPECT_EQ(wait_for_report("forget"), json::parse(R"({"ok": true})"));
    EXPECT_FALSE(stored_record());
    EXPECT_GT(signin::read_signed_out_at(dir_.path()), 0);
    auto logout = platform_->requests_to("/api/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(json::parse(logout[0].body, nullptr, false),
              json({{"everywhere", true}, {"refreshToken", kShareRefresh}}));

    EXPECT_EQ(wait_for_report("forget-again"),
              json::parse(R"({"forget": {"ok": false}, "state": {"ok": {"signed_in": false}}})"));
    EXPECT_EQ(platform_->requests_to("/api/auth/logout").size(), 1u);
    expect_no_secret_in_stderr();
}

std::size_t thread_count(pid_t pid) {
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task");
    return std::size_t(std::distance(begin(tasks), end(tasks)));
}

// The panel floods the shell with sign-in calls while the platform does not
// answer. One call at a time holds the device lock, and every other one waits
// for it at most its 3 s from the page's call, time in the queue included;
// so the whole flood is answered while the platform still hangs (the holder
// gives up at the client's time-out), the shell keeps to its own threads and
// a few of the task runtime's, and quick commands answer meanwhile, a
// blocking job of another kind among them. The page reports how long the
// answers took; the test prints it.
TEST_F(SigninE2E, AFloodOfHangingSignInCallsIsAnsweredAndHoldsUpNothingElse) {
    constexpr int kCalls = 1000;
    platform_->hold("/api/sso/ticket");
    platform_->page(kPanelPath, page("const kCalls = " + std::to_string(kCalls) + R"JS(;
(async () => {
  const start = performance.now();
  const last = {};
  const calls = [];
  for (let i = 0; i < kCalls; ++i)
    calls.push(call('kolva_signin_mint', {access: 'access-' + i}).then(answer => {
      last['ok' in answer ? 'ok' : answer.err] = Math.round(performance.now() - start);
      return answer;
    }));
  const state = await call('kolva_signin_state');
  const ctl = await call('kolva_window_ctl', {op: 'none'});
  const installed = await call('kolva_quorel_installed');
  await report('quick', {state, ctl, installed, after_ms: Math.round(performance.now() - start)});
  const words = {};
  for (const answer of await Promise.all(calls)) {
    const word = 'ok' in answer ? 'ok' : answer.err;
    words[word] = (words[word] || 0) + 1;
  }
  report('answers', {words, last_ms: last});
})();)JS"));
    start_shell();
    ASSERT_TRUE(platform_->wait_for_request(kPanelPath, kWait));
    const std::size_t own = thread_count(shell_->pid());

    json quick = wait_for_report("quick");
    const auto quick_ms = quick["after_ms"];
    quick.erase("after_ms");
    EXPECT_EQ(quick, json::parse(R"({"state": {"ok": {"signed_in": false}},
                                     "ctl": {"err": "kolva_window_ctl: unknown op"},
                                     "installed": {"ok": []}})"));
    ASSERT_TRUE(platform_->wait_for_request("/api/sso/ticket", kWait));
    // The sign-in threads and the listing's; a few more may come and go
    // (the HTTP client's resolver, GLib's own).
    const std::size_t now = thread_count(shell_->pid());
    EXPECT_LE(now, own + fw::kTaskWorkers + 4 + 2 + 8) << own;
    EXPECT_LT(now, 300u);

    // Answered with the platform still hanging: "busy" for all but the one
    // that held the lock, whose request ran out of time.
    json answers = wait_for_report("answers");
    EXPECT_EQ(answers["words"], json({{"busy", kCalls - 1}, {"unavailable", 1}})) << answers.dump();
    std::printf("%d hanging sign-in calls, the last of each answer after (ms): %s; the quick commands after %s ms; "
                "%zu threads during the flood\n",
                kCalls, answers["last_ms"].dump().c_str(), quick_ms.dump().c_str(), now);
    platform_->release("/api/sso/ticket", {.status = 503});
    EXPECT_FALSE(stored_record());
}

TEST_F(SigninE2E, OwnPageCommandsRefuseAnotherHost) {
    platform_->page(kPanelPath, page("location.href = 'https://other.kolva.io/elsewhere';"));
    platform_->page("/elsewhere", page(std::string(R"JS((async () => {
  const out = {};
  out.state = await call('kolva_signin_state');
  out.share = await call('kolva_signin_share', {ticket: ')JS") + kShareTicket + R"JS('});
  out.mint = await call('kolva_signin_mint', {access: 'some-access-token'});
  out.forget_here = await call('kolva_signin_forget_here');
  report('elsewhere', out);
})();)JS"));
    platform_->reply("/api/sso/client-session",
                     json_reply({{"user", {{"id", kShareUser}}}, {"token", kShareAccess}, {"refreshToken", kShareRefresh}}));
    start_shell();

    auto seen = platform_->wait_for_request("/report/elsewhere", kWait);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->headers["host"], "other.kolva.io");
    const json no = {{"err", "no"}};
    EXPECT_EQ(json::parse(seen->body, nullptr, false),
              json({{"state", no}, {"share", no}, {"mint", no}, {"forget_here", no}}))
        << seen->body;
    EXPECT_FALSE(stored_record());
    EXPECT_EQ(signin::read_signed_out_at(dir_.path()), 0);
    EXPECT_TRUE(platform_->requests_to("/api/sso/client-session").empty());
    EXPECT_TRUE(platform_->requests_to("/api/sso/ticket").empty());
}

// The command-line modes of the real binary: one line, a status, no window.
struct CliRun {
    std::string out, err;
    int status = -1;
};

CliRun run_cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_overrides) {
    std::vector<std::string> argv{KOLVA_SHELL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    fw::GStrvPtr env(g_get_environ());
    for (const auto& [k, v] : env_overrides) env.reset(g_environ_setenv(env.release(), k.c_str(), v.c_str(), TRUE));
    gchar *raw_out = nullptr, *raw_err = nullptr;
    gint wait = 0;
    CliRun run;
    bool ran = g_spawn_sync(nullptr, c_argv.data(), env.get(), G_SPAWN_DEFAULT, nullptr, nullptr, &raw_out, &raw_err,
                            &wait, nullptr);
    fw::GFreePtr<> out(raw_out), err(raw_err);
    if (ran) {
        run.out = out ? out.get() : "";
        run.err = err ? err.get() : "";
        run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    }
    return run;
}

TEST_F(SigninE2E, CommandLineModesOfTheShellBinary) {
    const std::map<std::string, std::string> env{{"KOLVA_SIGNIN_DIR", dir_.path()}, {"KOLVA_SHARED_SIGNIN", "0"}};
    seed_record();

    auto state = run_cli({"--kolva-signout", "--kolva-signin-state"}, env);
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    EXPECT_EQ(state.status, 0);
    EXPECT_TRUE(stored_record()) << "the state mode changed nothing";

    auto out = run_cli({"https://app.kolva.io/app/x", "x", "--kolva-signout"}, env);
    EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_FALSE(stored_record());
    EXPECT_EQ(platform_->requests_to("/api/auth/logout").size(), 1u);
    EXPECT_GT(signin::read_signed_out_at(dir_.path()), 0);

    auto again = run_cli({"--kolva-signout"}, env);
    EXPECT_EQ(again.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(run_cli({"--kolva-signin-state"}, env).out, "shared sign-in: signed out\n");

    // No Secret Service on the bus.
    auto no_bus = env;
    no_bus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir_.path().string() + "/no-bus";
    auto offline_state = run_cli({"--kolva-signin-state"}, no_bus);
    EXPECT_EQ(offline_state.out, "shared sign-in: signed out\n");
    EXPECT_EQ(offline_state.status, 0);
    auto failed = run_cli({"--kolva-signout"}, no_bus);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("shared sign-in: sign-out failed (no-vault)\n"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.status, 2);
}

}  // namespace
