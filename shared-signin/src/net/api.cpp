/*
 * Sends the sign-in requests over a reusable curl handle and turns the replies into typed results
 * or an ApiErrorKind. signin_http_client prepares the handle; refresh_session, mint_ticket and
 * redeem_ticket go through call, which posts the JSON body and lets read_json_response sort the
 * answer by status and parse it. These three then pick out the members they need. log_out uses
 * post directly and drops the answer. Since post sets its per-request options on the one shared
 * handle, requests on a client must run one after another.
 */
#include "kolva_signin/api.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "fw/handles.hpp"
#include "fw/json_read.hpp"

namespace kolva::signin {
namespace {

using nlohmann::json;

constexpr const char* kUserAgent = "KolvaDesktop-Signin/0.1.0";

// curl may call this several times for one body. Returning any count other than the one received
// makes curl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What a header value may hold: visible ASCII, space and tab. Anything else
// (a line break above all) would change the request.
bool header_value_ok(std::string_view value) {
    for (const char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        // A value with "\r\n" fails at 0x0D; 0x7F and the bytes of non-ASCII UTF-8 fail the upper
        // bound. An empty value passes.
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

// Stops at the first option curl refuses and leaves the earlier ones set, so the caller has to
// reset the handle on false. The numbers are long because the variadic curl_easy_setopt reads a
// long.
bool configure(CURL* h) {
    return curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 4000L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 8000L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it != value.end() ? &*it : nullptr;
}

// The result points into `value` and is valid only while that reply lives. A key with another type
// counts as missing: {"token":null} gives nullptr.
const json* string_member(const json& value, const char* key) {
    const json* found = member(value, key);
    return found && found->is_string() ? found : nullptr;
}

// Sends the request and reads the reply as JSON; a request that got no answer is Unavailable.
std::expected<json, ApiErrorKind> call(HttpClient& client, std::string_view path, const json& body,
                                       std::optional<std::string_view> bearer = std::nullopt) {
    const auto response = client.post(path, body, bearer);
    // A bearer that post turns down also lands here, so it shows as Unavailable, not Refused.
    if (!response) return std::unexpected(ApiErrorKind::Unavailable);
    return read_json_response(*response);
}

}  // namespace

HttpClient signin_http_client(std::string api_base) {
    static std::once_flag global_init;
    // Runs before the first handle is made, and once even when several threads create clients
    // together.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* handle = curl_easy_init();
    if (!handle) throw std::runtime_error("cannot build the sign-in HTTP client");
    if (!configure(handle)) {
        // Clears what configure did set, so the fallback is not a mix of both set-ups.
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 30000L);
    }
    return HttpClient(handle, std::move(api_base));
}

std::optional<HttpResponse> HttpClient::post(std::string_view path, const json& body,
                                             std::optional<std::string_view> bearer) {
    if (bearer && !header_value_ok(*bearer)) return std::nullopt;
    // "Expect:" drops curl's "100-continue" round trip for larger bodies.
    std::vector<std::string> lines = {"Content-Type: application/json", "Expect:"};
    if (bearer) lines.push_back("Authorization: Bearer " + std::string(*bearer));
    fw::CurlSlistPtr headers;
    for (const auto& line : lines) {
        // Appending answers the list's head (new with the first line), or null
        // and leaves the list as it was, to go with the handle.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::nullopt;
        (void)headers.release();
        // From the second line on, `grown` is the pointer already held; resetting without the
        // release would free the list just extended.
        headers.reset(grown);
    }
    const std::string url = base_ + std::string(path);
    // Bytes that are not UTF-8 become U+FFFD; the default handler would throw instead.
    const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpResponse response;
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    // curl keeps this pointer without copying, so `payload` must outlive the transfer. Setting it
    // also makes the request a POST.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    const CURLcode sent = curl_easy_perform(h);
    // Read whatever `sent` says: the code stays 0 without a status line, but a time-out in
    // mid-body still leaves the real status. A broken-off 401 is thus still Refused, while a
    // broken-off 200 becomes BadReply.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // The handle outlives this call, but the header list and payload do not.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (response.status == 0) return std::nullopt;
    // A status line came but the transfer broke off: the body is incomplete.
    response.body_complete = sent == CURLE_OK;
    return response;
}

std::expected<json, ApiErrorKind> read_json_response(const HttpResponse& response) {
    // The status decides before the body is looked at, so an error page need not be JSON.
    if (response.status == 401 || response.status == 403) return std::unexpected(ApiErrorKind::Refused);
    if (response.status < 200 || response.status > 299) return std::unexpected(ApiErrorKind::Unavailable);
    if (!response.body_complete) return std::unexpected(ApiErrorKind::BadReply);
    json value = fw::read_json(response.body);
    if (value.is_discarded()) return std::unexpected(ApiErrorKind::BadReply);
    return value;
}

std::expected<RefreshedSession, ApiErrorKind> refresh_session(HttpClient& client, std::string_view refresh_token) {
    const auto reply = call(client, "/api/auth/refresh", {{"refreshToken", refresh_token}});
    if (!reply) return std::unexpected(reply.error());
    const json* token = string_member(*reply, "token");
    const json* rotated = string_member(*reply, "refreshToken");
    if (!token || !rotated) return std::unexpected(ApiErrorKind::BadReply);
    return RefreshedSession{token->get<std::string>(), rotated->get<std::string>()};
}

std::expected<std::string, ApiErrorKind> mint_ticket(HttpClient& client, std::string_view access_token) {
    const auto reply = call(client, "/api/sso/ticket", {{"panel", "tavo-desktop"}}, access_token);
    if (!reply) return std::unexpected(reply.error());
    const json* ticket = string_member(*reply, "ticket");
    // The null test must come first, as get_ref needs a string. A ticket of 15 bytes is BadReply,
    // one of 16 passes.
    if (!ticket || ticket->get_ref<const std::string&>().size() < 16) return std::unexpected(ApiErrorKind::BadReply);
    return ticket->get<std::string>();
}

std::expected<ClientSession, ApiErrorKind> redeem_ticket(HttpClient& client, std::string_view ticket) {
    const auto reply = call(client, "/api/sso/client-session", {{"ticket", ticket}});
    if (!reply) return std::unexpected(reply.error());
    const json* user = member(*reply, "user");
    // A missing "user" is caught here before it is dereferenced; {"user":{"id":7}} also ends as
    // BadReply.
    const json* user_id = user ? string_member(*user, "id") : nullptr;
    if (!user_id || user_id->get_ref<const std::string&>().empty()) return std::unexpected(ApiErrorKind::BadReply);
    const json* token = string_member(*reply, "token");
    const json* refresh_token = string_member(*reply, "refreshToken");
    if (!token || !refresh_token) return std::unexpected(ApiErrorKind::BadReply);
    return ClientSession{user_id->get<std::string>(), token->get<std::string>(), refresh_token->get<std::string>()};
}

void log_out(HttpClient& client, std::string_view refresh_token) {
    client.post("/api/auth/logout", {{"everywhere", true}, {"refreshToken", refresh_token}});
}

}  // namespace kolva::signin
