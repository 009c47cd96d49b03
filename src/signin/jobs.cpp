/*
 * Carries out the page's sign-in jobs: turning an access token or a ticket into the shared record,
 * signing out, and reading the state. signin_thread_job wraps a job so that it builds its own
 * context on the thread that runs it and turns errors into words for the page. Mint and adopt trim
 * their input and meet in store_session, which holds the device lock across network calls and the
 * vault write.
 */
#include "signin/jobs.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "fw/text.hpp"

namespace kolva::signin {
namespace {

SigninError api_error(ApiErrorKind kind) {
    switch (kind) {
        case ApiErrorKind::Refused: return SigninError::refused();
        case ApiErrorKind::Unavailable: return SigninError::other("unavailable");
        case ApiErrorKind::BadReply: break;
    }
    return SigninError::other("bad-reply");
}

// Under the device lock: mints a ticket from `access` when given, redeems
// the ticket and stores the session as the shared record. The lock is
// released when this returns, before the caller logs.
JobResult store_session(SigninContext& context, std::optional<std::string_view> access, std::string ticket) {
    // Held by this local until the function returns, so no other holder of the lock can write
    // between redeeming the ticket and saving the record.
    const auto lock = acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock) return std::unexpected(SigninError::busy());
    // With an access token the ticket argument arrives empty and is filled here; without one it's
    // used as passed.
    if (access) {
        auto minted = mint_ticket(context.client, *access);
        if (!minted) return std::unexpected(api_error(minted.error()));
        ticket = std::move(*minted);
    }
    const auto session = redeem_ticket(context.client, ticket);
    if (!session) return std::unexpected(api_error(session.error()));
    const auto record = SharedRecord::create(session->user_id, session->refresh_token);
    // A session that makes no valid record and a vault that refuses the write give the same error.
    if (!record || !vault_save(context.ids, record->to_json())) return std::unexpected(SigninError::no_vault());
    return true;
}

// Passes the result through unchanged, so callers can log and return in one expression.
JobResult logged(std::string_view step, JobResult result) {
    signin_log(fmt::format("{}: {}", step, result ? "shared record written" : result.error().word()));
    return result;
}

std::chrono::milliseconds lock_wait_left(std::chrono::steady_clock::time_point called) {
    // Time spent in the queue is taken off the wait: with a timeout of 10 s, a job starting 4 s
    // after the call would wait up to 6 s, and one starting after 12 s gets 0 instead of a
    // negative wait.
    const auto left = called + kDeviceLockTimeout - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace

std::function<fw::Result<fw::Json>()> signin_thread_job(SigninJob job, std::chrono::steady_clock::time_point called) {
    // signin_dir() is evaluated now, on the caller's thread; the vault ids, the remaining wait and
    // the HTTP client are made when the job runs.
    return [job = std::move(job), dir = signin_dir(), called]() -> fw::Result<fw::Json> {
        try {
            SigninContext context{vault_ids(), dir, lock_wait_left(called), signin_http_client()};
            const JobResult result = job(context);
            if (!result) return fw::fail(result.error().word());
            return fw::Json(*result);
        } catch (...) {
            return fw::fail("worker");
        }
    };
}

JobResult signin_mint_job(std::string_view access, SigninContext& context) {
    const std::string_view token = fw::trim_space(access);
    // Blank input is turned down before the lock is taken or a request is sent.
    if (token.empty()) return logged("mint", std::unexpected(SigninError::other("bad-token")));
    return logged("mint", store_session(context, token, {}));
}

JobResult signin_adopt_job(std::string_view ticket, SigninContext& context) {
    const std::string_view trimmed = fw::trim_space(ticket);
    if (trimmed.empty()) return logged("adopt", std::unexpected(SigninError::other("bad-ticket")));
    return logged("adopt", store_session(context, std::nullopt, std::string(trimmed)));
}

JobResult signin_forget_job(SigninContext& context) {
    const auto result = shared_sign_out(context);
    signin_log(!result ? "forget: " + result.error().word()
               : *result ? "forget: record removed"
                         : "forget: no record");
    return result;
}

fw::Json signin_state() {
    bool signed_in = false;
    if (shared_signin_enabled()) {
        const auto loaded = vault_load(vault_ids());
        // Both parts are needed: the load can fail, or succeed without finding a record.
        signed_in = loaded && loaded->has_value();
    }
    return fw::Json::object({{"signed_in", signed_in}});
}

}  // namespace kolva::signin
