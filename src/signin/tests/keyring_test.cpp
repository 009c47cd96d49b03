/*
 * Tests the start-up hand-off and the command-line modes against a real keyring entry and a fake
 * platform. The hand-off runs in this process on a context built from a map, while the modes run
 * in a driver process that gets its directory through the environment. Both groups share one
 * fixture, whose directory holds the device lock and the signed-out marker. The tests compare the
 * visible result with what remains in the keyring and in that directory, because a failed step
 * must still leave the right record behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_platform.hpp"
#include "keyring_support.hpp"
#include "kolva_signin/url.hpp"
#include "signin/startup.hpp"
#include "temp_dir.hpp"

namespace kolva::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::KeyringTest;
using testing_support::run;
using testing_support::secret_tool_lookup;
using testing_support::secret_tool_store;

// Carries a query of its own, so that the hand-off test shows path and query surviving inside
// another address's `next` parameter.
constexpr const char* kStart = "https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61";
const SharedRecord kStored{1, "user-1", "stored-refresh-0123456789", 1700000000000};
const std::string kRotated = "rotated-refresh-0123456789";
// The "/" and "+" need escaping in a query, so a ticket pasted in raw would fail the comparison
// with "%2F" and "%2B".
const std::string kTicket = "ticket/0123456789+abc";

class SigninDirKeyringTest : public KeyringTest {
protected:
    // value() throws when the keyring cannot be read; an empty optional means it was read and
    // holds no usable record.
    std::optional<SharedRecord> stored() { return vault_load(vault_ids()).value(); }

    fake::FakePlatform platform_;
    kolva::testing::TempDir folder_{"kolva-handoff-test"};
    std::string dir_ = folder_.path();
};

class HandoffTest : public SigninDirKeyringTest {
protected:
    // The hand-off's result and the one line it logged.
    std::pair<std::string, std::string> handoff(std::chrono::milliseconds lock_timeout = kDeviceLockTimeout) {
        // The directory comes from the map, so this process's environment need not be changed.
        auto context = signin_context(MapEnv({{"KOLVA_SIGNIN_DIR", dir_}}), platform_.base_url());
        context.lock_timeout = lock_timeout;
        ::testing::internal::CaptureStderr();
        std::string first_page = startup_handoff(kStart, context);
        return {first_page, ::testing::internal::GetCapturedStderr()};
    }
};

TEST_F(HandoffTest, HandsTheSharedSessionToTheFirstPage) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    platform_.reply("/api/auth/refresh", {.body = R"({"token":"access-1","refreshToken":")" + kRotated + R"("})"});
    platform_.reply("/api/sso/ticket", {.body = R"({"ticket":")" + kTicket + R"("})"});

    const auto [first_page, log] = handoff();
    // Only the path and query of kStart go into `next`; its host is dropped, and the address
    // begins with the fake platform's base.
    EXPECT_EQ(first_page, platform_.base_url() + "/api/sso/session?ticket=ticket%2F0123456789%2Babc&next=" +
                              "%2Fapp%2Fphotogrammetry%3Fstandalone%3D1%26sv%3D1.0.0.61");
    EXPECT_EQ(log, "[kolva-signin] start: shared session → ticket hand-off\n");
    EXPECT_EQ(platform_.requests_to("/api/auth/refresh").at(0).body,
              R"({"refreshToken":"stored-refresh-0123456789"})");
    // The ticket is asked for with the access token of the refresh reply, not with the stored
    // refresh token.
    EXPECT_EQ(platform_.requests_to("/api/sso/ticket").at(0).headers.at("authorization"), "Bearer access-1");
    const auto now = stored();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->user_id, kStored.user_id);
    // The refresh used up the stored token, so the record must now hold the one the platform sent
    // back, under the same user id.
    EXPECT_EQ(now->refresh_token, kRotated);
    EXPECT_FALSE(fs::exists(dir_ + "/device.lock"));
}

TEST_F(HandoffTest, FailuresOpenTheStartAddressAndKeepOrDropTheRecord) {
    enum class After { Kept, Deleted, Rotated };
    struct Case {
        const char* what;
        // Raw keyring text rather than a record, so that a row can plant an invalid entry; nullopt
        // leaves the keyring empty.
        std::optional<std::string> stored;
        fake::Response refresh;
        fake::Response ticket;
        std::string reason;
        After after;
    };
    const std::string rotated_reply = R"({"token":"access-1","refreshToken":")" + kRotated + R"("})";
    const fake::Response good_ticket{.body = R"({"ticket":")" + kTicket + R"("})"};
    // The outcome depends on how far the hand-off came. A 500 on refresh leaves the old record,
    // but a 503 on the ticket comes after the rotated token was saved, so the new record stays. A
    // 401 or 403 removes the record at either step. A rotated token of 15 bytes makes no valid
    // record, so nothing is saved and the old entry remains. "no entry" expects Deleted simply
    // because the keyring is empty afterwards.
    const Case cases[] = {
        {"no entry", std::nullopt, {}, {}, "no-record", After::Deleted},
        {"invalid entry", "[1,\"user-1\"]", {}, {}, "no-record", After::Kept},
        {"refresh 401", kStored.to_json(), {.status = 401}, {}, "refused", After::Deleted},
        {"refresh 500", kStored.to_json(), {.status = 500}, {}, "offline", After::Kept},
        {"refresh without refreshToken", kStored.to_json(), {.body = R"({"token":"t"})"}, {}, "offline", After::Kept},
        {"rotated token of 15 bytes", kStored.to_json(), {.body = R"({"token":"t","refreshToken":"123456789012345"})"},
         {}, "no-vault", After::Kept},
        {"ticket 403", kStored.to_json(), {.body = rotated_reply}, {.status = 403}, "refused", After::Deleted},
        {"ticket 503", kStored.to_json(), {.body = rotated_reply}, {.status = 503}, "offline", After::Rotated},
        {"short ticket", kStored.to_json(), {.body = rotated_reply}, {.body = R"({"ticket":"abc"})"}, "offline",
         After::Rotated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the row before left, so that "no entry" and the Deleted rows start from a
        // known state.
        ASSERT_TRUE(vault_delete(vault_ids()));
        if (c.stored) secret_tool_store(*c.stored);
        platform_.reply("/api/auth/refresh", c.refresh);
        platform_.reply("/api/sso/ticket", c.ticket);

        const auto [first_page, log] = handoff();
        EXPECT_EQ(first_page, kStart);
        EXPECT_EQ(log, "[kolva-signin] start: own sign-in (" + c.reason + ")\n");
        switch (c.after) {
            // Compares the raw text, which shows that even an invalid entry is left untouched
            // rather than rewritten or removed.
            case After::Kept: EXPECT_EQ(secret_tool_lookup(), c.stored); break;
            case After::Deleted: EXPECT_EQ(secret_tool_lookup(), std::nullopt); break;
            case After::Rotated: EXPECT_EQ(stored().value().refresh_token, kRotated); break;
        }
        EXPECT_FALSE(fs::exists(dir_ + "/device.lock"));
    }
}

TEST_F(HandoffTest, BusyLockLeavesEverythingAndStillTakesTheBaseline) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    std::ofstream(dir_ + "/signed-out-at") << "12345\n";
    std::ofstream(dir_ + "/device.lock") << "1\n";
    // The baseline is process-wide and earlier tests may have moved it, so it is reset to make the
    // 12345 below meaningful.
    last_signed_out_at = 0;

    const auto [first_page, log] = handoff(100ms);
    EXPECT_EQ(first_page, kStart);
    EXPECT_EQ(log, "[kolva-signin] start: own sign-in (busy)\n");
    // The marker is read before the lock is tried, so a busy lock does not make the watcher treat
    // an old sign-out as a new one.
    EXPECT_EQ(last_signed_out_at.load(), 12345);
    EXPECT_EQ(stored(), kStored);
    EXPECT_TRUE(platform_.requests().empty());
    // The lock belongs to another holder, so giving up after 100 ms must not remove it.
    EXPECT_TRUE(fs::exists(dir_ + "/device.lock"));
}

// The command-line modes, run as their own process like the shell does.
class CliTest : public SigninDirKeyringTest {
protected:
    void SetUp() override {
        SigninDirKeyringTest::SetUp();
        // Refuses every logout, so the sign-out test also shows that the local sign-out succeeds
        // whatever the platform answers.
        platform_.reply("/api/auth/logout", {.status = 401});
    }
    testing_support::Ran cli(std::vector<std::string> args,
                             std::map<std::string, std::optional<std::string>> env = {}) {
        // The driver expects the API base as its first argument and hands only the rest to the
        // mode parser.
        args.insert(args.begin(), {SIGNIN_CLI_DRIVER, platform_.base_url()});
        // emplace does nothing if the key is present, so a test may pass a directory of its own.
        env.emplace("KOLVA_SIGNIN_DIR", dir_);
        return run(args, {}, env);
    }
};

TEST_F(CliTest, StateModeReportsTheRecordAndChangesNothing) {
    auto ran = cli({"--kolva-signin-state"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "shared sign-in: signed out\n");

    // An entry that does not parse as a record counts as signed out, just like no entry.
    secret_tool_store("not a record");
    EXPECT_EQ(cli({"--kolva-signin-state"}).out, "shared sign-in: signed out\n");

    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    // Both orders are tried because the state mode must win over the sign-out mode wherever it
    // stands; otherwise a query could sign the user out.
    for (const auto& args : {std::vector<std::string>{"--kolva-signout", "--kolva-signin-state"},
                             std::vector<std::string>{"--kolva-signin-state", "--kolva-signout"}}) {
        // With the switch at "0" the modes still work, as it governs the shell's start-up and not
        // these commands.
        ran = cli(args, {{"KOLVA_SHARED_SIGNIN", "0"}});
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, "shared sign-in: signed in\n");
        EXPECT_EQ(ran.err, "");
    }
    EXPECT_EQ(stored(), kStored);
    EXPECT_TRUE(platform_.requests().empty());
    EXPECT_FALSE(fs::exists(dir_ + "/signed-out-at"));
}

TEST_F(CliTest, SignOutModeRemovesTheRecordOnce) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    auto ran = cli({"https://app.kolva.io/app/x", "other", "--kolva-signout"}, {{"KOLVA_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    EXPECT_EQ(platform_.requests_to("/api/auth/logout").size(), 1u);
    const std::int64_t first = read_signed_out_at(dir_);

    // This entry is no usable record, so the mode reports "no record", yet it must still delete
    // the entry and raise the marker.
    secret_tool_store(R"({"v":2})");
    ran = cli({"--kolva-signout"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    EXPECT_GT(read_signed_out_at(dir_), first);
}

TEST_F(CliTest, SignOutModeReportsABusyLock) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    std::ofstream(dir_ + "/device.lock") << "1\n";
    const auto ran = cli({"--kolva-signout"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "shared sign-in: sign-out failed (busy)\n");
    // Without the lock nothing may change, so the record survives a failed sign-out.
    EXPECT_EQ(stored(), kStored);
}

TEST_F(CliTest, WithoutASecretServiceStateIsSignedOutAndSignOutFails) {
    // Points the session bus at a socket path inside the private directory where nothing listens,
    // so the driver cannot reach a secret service.
    const std::map<std::string, std::optional<std::string>> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-bus"}};
    auto ran = cli({"--kolva-signin-state"}, no_bus);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "shared sign-in: signed out\n");

    ran = cli({"--kolva-signout"}, no_bus);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "shared sign-in: sign-out failed (no-vault)\n");
    // 0 is the answer for a marker that was not written: a sign-out that failed must not make
    // other shells clear themselves.
    EXPECT_EQ(read_signed_out_at(dir_), 0);
}

}  // namespace
}  // namespace kolva::signin
