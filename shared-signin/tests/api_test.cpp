/*
 * Runs the sign-in calls against a fake platform and checks both directions: what each request
 * carries, and which error kind a reply turns into. Each test plants a reply for a path, makes the
 * call, then looks at the result or at the requests the fake recorded. The last test uses an
 * address whose fake has already been destroyed.
 */
#include "kolva_signin/api.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace kolva::signin {
namespace {

using nlohmann::json;

class SigninApiTest : public testing::Test {
protected:
    fake::FakePlatform platform_;
    // Declared after platform_, because members are initialised in order and this one needs the
    // fake's address.
    HttpClient client_ = signin_http_client(platform_.base_url());

    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. The empty
    // request avoids calling front() on an empty vector when nothing arrived.
    fake::Request only_request(std::string_view path) {
        const auto seen = platform_.requests_to(path);
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? fake::Request{} : seen.front();
    }
};

TEST_F(SigninApiTest, RequestsAreJsonPostsWithTheUserAgent) {
    platform_.reply("/api/auth/refresh", {.body = R"({"token":"t","refreshToken":"r"})"});
    platform_.reply("/api/sso/ticket", {.body = R"({"ticket":"0123456789abcdef"})"});
    platform_.reply("/api/sso/client-session", {.body = R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})"});
    // A failing status on purpose: log_out must still have sent its request, and its outcome is
    // not looked at here.
    platform_.reply("/api/auth/logout", {.status = 500});

    ASSERT_TRUE(refresh_session(client_, "R1"));
    ASSERT_TRUE(mint_ticket(client_, "A1"));
    ASSERT_TRUE(redeem_ticket(client_, "T1"));
    log_out(client_, "R2");

    const std::pair<const char*, const char*> bodies[] = {
        {"/api/auth/refresh", R"({"refreshToken":"R1"})"},
        {"/api/sso/ticket", R"({"panel":"tavo-desktop"})"},
        {"/api/sso/client-session", R"({"ticket":"T1"})"},
        {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"R2"})"},
    };
    for (const auto& [path, body] : bodies) {
        const auto request = only_request(path);
        EXPECT_EQ(request.method, "POST") << path;
        EXPECT_EQ(request.body, body) << path;
        EXPECT_EQ(request.headers.at("content-type"), "application/json") << path;
        EXPECT_EQ(request.headers.at("user-agent"), "KolvaDesktop-Signin/0.1.0") << path;
        // Only the ticket request may carry the bearer token; the other three put their credential
        // in the body.
        EXPECT_EQ(request.headers.contains("authorization"), std::string_view(path) == "/api/sso/ticket") << path;
    }
    EXPECT_EQ(only_request("/api/sso/ticket").headers.at("authorization"), "Bearer A1");
}

TEST_F(SigninApiTest, RepliesAreSortedIntoErrorKinds) {
    struct Case {
        int status;
        std::string body;
        std::optional<ApiErrorKind> error;
    };
    // The status decides before the body does: 403 and 500 fail even with usable tokens. A 2xx
    // reply must then be an object with both values as strings, though refreshToken may be empty.
    // In the nesting cases the outer object counts as a level, so 256 arrays make 257.
    const Case cases[] = {
        {200, R"({"token":"t","refreshToken":"r"})", std::nullopt},
        {201, R"({"token":"t","refreshToken":""})", std::nullopt},
        {403, R"({"token":"t","refreshToken":"r"})", ApiErrorKind::Refused},
        {401, "", ApiErrorKind::Refused},
        {500, R"({"token":"t","refreshToken":"r"})", ApiErrorKind::Unavailable},
        {404, "", ApiErrorKind::Unavailable},
        {302, "", ApiErrorKind::Unavailable},
        {200, "ok", ApiErrorKind::BadReply},
        {200, "", ApiErrorKind::BadReply},
        {200, R"({"token":"t"})", ApiErrorKind::BadReply},
        {200, R"({"token":1,"refreshToken":"r"})", ApiErrorKind::BadReply},
        {200, R"(["t","r"])", ApiErrorKind::BadReply},
        // The nesting bound of requests: 257 levels are no JSON, 256 are.
        {200, R"({"token":"t","refreshToken":"r","x":)" + std::string(256, '[') + std::string(256, ']') + "}",
         ApiErrorKind::BadReply},
        {200, R"({"token":"t","refreshToken":"r","x":)" + std::string(255, '[') + std::string(255, ']') + "}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        platform_.reply("/api/auth/refresh", {.status = c.status, .body = c.body});
        const auto got = refresh_session(client_, "R");
        // Success is mapped to nullopt, so one comparison covers both the outcome and the error
        // kind.
        EXPECT_EQ(got ? std::nullopt : std::optional(got.error()), c.error) << c.status << " " << c.body;
    }
}

TEST_F(SigninApiTest, TicketNeedsSixteenBytes) {
    // Sixteen characters pass and fifteen fail. The 20-digit ticket is long enough but is a
    // number, not a string.
    const std::pair<std::string, bool> cases[] = {
        {R"({"ticket":"0123456789abcdef"})", true},
        {R"({"ticket":"0123456789abcde"})", false},
        {R"({"ticket":"abc"})", false},
        {R"({"ticket":12345678901234567890})", false},
        {R"({})", false},
    };
    for (const auto& [body, ok] : cases) {
        platform_.reply("/api/sso/ticket", {.body = body});
        const auto ticket = mint_ticket(client_, "A");
        EXPECT_EQ(ticket.has_value(), ok) << body;
        if (!ok) {
            EXPECT_EQ(ticket.error(), ApiErrorKind::BadReply) << body;
        }
    }
}

TEST_F(SigninApiTest, RedeemedSessionNeedsAllValues) {
    platform_.reply("/api/sso/client-session",
                    {.body = R"({"user":{"id":"u1","name":"x"},"token":"t1","refreshToken":"r1"})"});
    const auto session = redeem_ticket(client_, "T");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u1");
    EXPECT_EQ(session->token, "t1");
    EXPECT_EQ(session->refresh_token, "r1");

    // Each body spoils one value: an empty id, a numeric id, a user that is no object, a missing
    // token, a missing refreshToken.
    for (const char* body : {R"({"user":{"id":""},"token":"t","refreshToken":"r"})",
                             R"({"user":{"id":7},"token":"t","refreshToken":"r"})",
                             R"({"user":"u1","token":"t","refreshToken":"r"})",
                             R"({"user":{"id":"u1"},"refreshToken":"r"})",
                             R"({"user":{"id":"u1"},"token":"t"})"}) {
        platform_.reply("/api/sso/client-session", {.body = body});
        const auto got = redeem_ticket(client_, "T");
        ASSERT_FALSE(got) << body;
        EXPECT_EQ(got.error(), ApiErrorKind::BadReply) << body;
    }
}

TEST_F(SigninApiTest, BearerThatIsNoHeaderValueIsNotSent) {
    // A good reply is planted, so a token that did get sent would make the call succeed and the
    // test fail.
    platform_.reply("/api/sso/ticket", {.body = R"({"ticket":"0123456789abcdef"})"});
    // Covers a line break inside the token, one at its end, the DEL control character and bytes
    // outside ASCII.
    for (const char* token : {"A\r\nX-Injected: 1", "A\n", "A\x7f", "A\xc3\xa9"}) {
        const auto got = mint_ticket(client_, token);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), ApiErrorKind::Unavailable);
    }
    EXPECT_TRUE(platform_.requests().empty());
}

TEST(SigninApi, UnreachablePlatformIsUnavailable) {
    std::string base;
    {
        // The fake lives only in this block; its address is copied out so that it outlasts the
        // server.
        fake::FakePlatform gone;
        base = gone.base_url();
    }
    HttpClient client = signin_http_client(base);
    const auto got = refresh_session(client, "R");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ApiErrorKind::Unavailable);
}

}  // namespace
}  // namespace kolva::signin
