// Client of the platform's sign-in API: four JSON POST requests, each sent
// once, never retried.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/handles.hpp"
#include "kolva_signin/platform.hpp"

namespace kolva::signin {

enum class ApiErrorKind {
    Refused,      // 401 or 403: the platform rejected the credential
    Unavailable,  // not sent, no answer, or another status outside 2xx
    BadReply,     // 2xx whose body is unreadable, not JSON or lacks a value
};

// A session from a redeemed ticket.
struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

// A refreshed session: a new access token and the rotated refresh token.
struct RefreshedSession {
    std::string token;
    std::string refresh_token;
};

// What came back for a request that got an answer.
struct HttpResponse {
    long status = 0;
    std::string body;
    bool body_complete = true;  // false when reading the body failed
};

// A blocking HTTP client for one sign-in operation. Not for use from two
// threads at once.
class HttpClient {
public:
    // Requests go to `base` followed by the request path.
    const std::string& base() const { return base_; }

    // POSTs `body` as compact JSON; `bearer`, when given, is sent as
    // "Authorization: Bearer ...". None when nothing came back (the request
    // could not be built or sent, or no status line arrived).
    std::optional<HttpResponse> post(std::string_view path, const nlohmann::json& body,
                                     std::optional<std::string_view> bearer = std::nullopt);

private:
    friend HttpClient signin_http_client(std::string api_base);
    HttpClient(CURL* handle, std::string base) : handle_(handle), base_(std::move(base)) {}
    fw::CurlPtr handle_;
    std::string base_;
};

// User agent "KolvaDesktop-Signin/0.1.0", 4 s connect and 8 s request
// time-outs, the system's CA store, the usual proxy variables. Falls back to
// the library's defaults with a 30 s time-out when these cannot be set; throws
// when no client can be made at all.
HttpClient signin_http_client(std::string api_base = std::string(kApiBase));

// 401/403: Refused; other non-2xx: Unavailable; 2xx: the body as JSON, or
// BadReply when it could not be read or parsed.
std::expected<nlohmann::json, ApiErrorKind> read_json_response(const HttpResponse& response);

// POST /api/auth/refresh {"refreshToken"}; the reply needs the strings
// "token" and "refreshToken".
std::expected<RefreshedSession, ApiErrorKind> refresh_session(HttpClient& client, std::string_view refresh_token);

// POST /api/sso/ticket {"panel":"tavo-desktop"} with the access token as
// bearer; the reply's "ticket" must be a string of at least 16 bytes.
std::expected<std::string, ApiErrorKind> mint_ticket(HttpClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket"}; the reply needs a non-empty string
// "user"."id", then the strings "token" and "refreshToken".
std::expected<ClientSession, ApiErrorKind> redeem_ticket(HttpClient& client, std::string_view ticket);

// POST /api/auth/logout {"everywhere":true,"refreshToken"}; the outcome is
// not looked at.
void log_out(HttpClient& client, std::string_view refresh_token);

}  // namespace kolva::signin
