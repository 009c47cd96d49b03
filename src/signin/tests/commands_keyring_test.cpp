/*
 * Runs the mint, adopt and forget jobs against a real keyring entry, a private sign-in directory
 * and a fake platform. Each test sets the platform's replies, runs a job through the fixture, and
 * then checks four things that have to agree: the job's answer, its log line, the requests sent
 * and the record left behind. The directory also holds the device lock and the signed-out marker,
 * so tests write or read those files to play another process or to see what a job left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_platform.hpp"
#include "keyring_support.hpp"
#include "signin/jobs.hpp"
#include "temp_dir.hpp"

namespace kolva::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user differs from the "user-7" of kSession, so a test can tell a replaced record from one
// that was kept.
const SharedRecord kStored{1, "earlier-user", "earlier-refresh-0123456789", 1700000000000};
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kSession =
    R"({"user":{"id":"user-7"},"token":"access-x","refreshToken":"fresh-refresh-0123456789"})";

// The values index the `prefix` array in the failure test, so their order has to match it.
enum class Job { Mint, Adopt };

// The jobs in a private sign-in directory against a plain-HTTP fake platform.
class SigninJobTest : public testing_support::KeyringTest {
protected:
    // The job's answer and what it logged.
    std::pair<JobResult, std::string> run(Job job, const std::string& text,
                                          std::chrono::milliseconds lock_timeout = kDeviceLockTimeout) {
        // A new context for each run, with the fixture's own directory and platform, so a test can
        // shorten the lock wait for one call alone.
        SigninContext context{vault_ids(), dir_, lock_timeout, signin_http_client(platform_.base_url())};
        ::testing::internal::CaptureStderr();
        JobResult result = job == Job::Mint ? signin_mint_job(text, context) : signin_adopt_job(text, context);
        return {result, ::testing::internal::GetCapturedStderr()};
    }
    std::pair<JobResult, std::string> forget() {
        SigninContext context{vault_ids(), dir_, kDeviceLockTimeout, signin_http_client(platform_.base_url())};
        ::testing::internal::CaptureStderr();
        JobResult result = signin_forget_job(context);
        return {result, ::testing::internal::GetCapturedStderr()};
    }
    // An empty optional means no usable record, while value() throws if the load itself failed, so
    // a broken keyring is not mistaken for an absent record.
    std::optional<SharedRecord> stored() { return vault_load(vault_ids()).value(); }

    fake::FakePlatform platform_;
    kolva::testing::TempDir folder_{"kolva-jobs-test"};
    std::string dir_ = folder_.path();
};

TEST_F(SigninJobTest, MintStoresTheRedeemedSessionInPlaceOfAnEarlierRecord) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    platform_.reply("/api/sso/ticket", {.body = R"({"ticket":")" + kTicket + R"("})"});
    platform_.reply("/api/sso/client-session", {.body = kSession});

    // The padding is part of the test: the authorization header below must carry the token without
    // its spaces and newline.
    const auto [result, log] = run(Job::Mint, "  access-from-page \n");
    ASSERT_TRUE(result) << result.error().word();
    EXPECT_TRUE(*result);
    EXPECT_EQ(log, "[kolva-signin] mint: shared record written\n");
    EXPECT_EQ(platform_.requests_to("/api/sso/ticket").at(0).headers.at("authorization"), "Bearer access-from-page");
    // The ticket that the first request returned must be the one redeemed by the second, which
    // ties the two steps together.
    EXPECT_EQ(platform_.requests_to("/api/sso/client-session").at(0).body, R"({"ticket":")" + kTicket + R"("})");
    const auto now = stored();
    ASSERT_TRUE(now);  // another user's earlier record is replaced
    EXPECT_EQ(now->user_id, "user-7");
    EXPECT_EQ(now->refresh_token, "fresh-refresh-0123456789");
    // The lock is a file, so its absence shows that the job released it.
    EXPECT_FALSE(fs::exists(dir_ + "/device.lock"));
}

TEST_F(SigninJobTest, ShareRedeemsThePagesTicketWithoutMinting) {
    // No reply is set for the ticket route, because adopting starts from a ticket the page already
    // has; the check below confirms that route was not called.
    platform_.reply("/api/sso/client-session", {.body = kSession});
    const auto [result, log] = run(Job::Adopt, " " + kTicket + " ");
    ASSERT_TRUE(result) << result.error().word();
    EXPECT_EQ(log, "[kolva-signin] adopt: shared record written\n");
    EXPECT_TRUE(platform_.requests_to("/api/sso/ticket").empty());
    EXPECT_EQ(platform_.requests_to("/api/sso/client-session").at(0).body, R"({"ticket":")" + kTicket + R"("})");
    EXPECT_TRUE(stored());
}

TEST_F(SigninJobTest, FailuresLeaveTheStoredRecordAsItWas) {
    struct Case {
        const char* what;
        Job job;
        std::string text;
        fake::Response ticket;
        fake::Response session;
        bool lock_held;
        const char* word;
    };
    const fake::Response good_ticket{.body = R"({"ticket":")" + kTicket + R"("})"};
    const fake::Response good_session{.body = kSession};
    // Rows follow the order in which a job can fail: blank input, the lock, the platform's status,
    // the shape of its reply, and last the record's own rules. "fifteen-bytes-x" is a well-formed
    // reply with a refresh token of 15 bytes, so it gets past the reply check and fails with
    // "no-vault" when the record is made.
    const Case cases[] = {
        {"blank access token", Job::Mint, "   ", good_ticket, good_session, false, "bad-token"},
        {"blank ticket", Job::Adopt, "\t", good_ticket, good_session, false, "bad-ticket"},
        {"lock held elsewhere", Job::Mint, "access", good_ticket, good_session, true, "busy"},
        {"ticket refused", Job::Mint, "access", {.status = 401}, good_session, false, "refused"},
        {"redemption refused", Job::Adopt, kTicket, good_ticket, {.status = 403}, false, "refused"},
        {"platform failing", Job::Mint, "access", {.status = 500}, good_session, false, "unavailable"},
        {"short ticket", Job::Mint, "access", {.body = R"({"ticket":"abc"})"}, good_session, false, "bad-reply"},
        {"reply not JSON", Job::Adopt, kTicket, good_ticket, {.body = "ok"}, false, "bad-reply"},
        {"refresh token of 15 bytes", Job::Adopt, kTicket, good_ticket,
         {.body = R"({"user":{"id":"user-7"},"token":"t","refreshToken":"fifteen-bytes-x"})"}, false, "no-vault"},
        {"user id breaking the rules", Job::Mint, "access", good_ticket,
         {.body = R"({"user":{"id":"user.7"},"token":"t","refreshToken":"fresh-refresh-0123456789"})"}, false,
         "no-vault"},
    };
    const std::string prefix[] = {"mint", "adopt"};
    for (const Case& c : cases) {
        // Saved anew for every row, so that the comparison with kStored does not depend on what
        // the row before did.
        ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
        platform_.clear_requests();
        platform_.reply("/api/sso/ticket", c.ticket);
        platform_.reply("/api/sso/client-session", c.session);
        // The temporary stream closes at the end of this statement, so the lock file is complete
        // before the job looks for it.
        if (c.lock_held) std::ofstream(dir_ + "/device.lock") << "1\n";

        // The short wait keeps the held-lock row from using up the default time-out.
        const auto [result, log] = run(c.job, c.text, 100ms);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().word(), c.word) << c.what;
        EXPECT_EQ(log, "[kolva-signin] " + prefix[int(c.job)] + ": " + c.word + "\n") << c.what;
        EXPECT_EQ(stored(), kStored) << c.what;
        // A lock held by someone else must survive the failed job, while a lock the job took
        // itself must be gone.
        EXPECT_EQ(fs::exists(dir_ + "/device.lock"), c.lock_held) << c.what;
        // "bad-t" covers both "bad-token" and "bad-ticket" but not "bad-reply", which can only
        // come after a request.
        if (c.lock_held || std::string_view(c.word).starts_with("bad-t")) {
            EXPECT_TRUE(platform_.requests().empty()) << c.what;  // nothing sent without the lock
        }
        // Clears the lock planted for the "busy" row; left in place, it would make the following
        // rows busy too.
        fs::remove(dir_ + "/device.lock");
    }
}

TEST_F(SigninJobTest, ForgetSignsOutEverywhereAndRaisesTheMarkerEitherWay) {
    ASSERT_TRUE(vault_save(vault_ids(), kStored.to_json()));
    const auto [removed, removed_log] = forget();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(removed_log, "[kolva-signin] forget: record removed\n");
    EXPECT_EQ(platform_.requests_to("/api/auth/logout").size(), 1u);
    const std::int64_t first = read_signed_out_at(dir_);
    EXPECT_GT(first, 0);

    const auto [none, none_log] = forget();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(none_log, "[kolva-signin] forget: no record\n");
    // The marker has to grow strictly even without a record, since other processes react only to a
    // marker newer than the one they know.
    EXPECT_GT(read_signed_out_at(dir_), first);
    EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace kolva::signin
