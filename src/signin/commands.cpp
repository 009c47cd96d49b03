#include "signin/family.hpp"
#include "signin/commands.hpp"

#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/own_page.hpp"
#include "kolva_signin/text.hpp"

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
    const auto lock = acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock) return std::unexpected(SigninError::busy());
    if (access) {
        auto minted = mint_ticket(context.client, *access);
        if (!minted) return std::unexpected(api_error(minted.error()));
        ticket = std::move(*minted);
    }
    const auto session = redeem_ticket(context.client, ticket);
    if (!session) return std::unexpected(api_error(session.error()));
    const auto record = SharedRecord::create(session->user_id, session->refresh_token);
    if (!record || !vault_save(context.ids, record->to_json())) return std::unexpected(SigninError::no_vault());
    return true;
}

JobResult logged(std::string_view step, JobResult result) {
    signin_log(fmt::format("{}: {}", step, result ? "shared record written" : result.error().word()));
    return result;
}

// The job for the blocking pool, with a context of its own; a job that
// cannot be joined gives "worker".
Blocking run_job(std::function<JobResult(SigninContext&)> job) {
    // The job's answer travels beside the join's, which only says whether it ended.
    auto answer = std::make_shared<fw::Result<fw::Json>>();
    return {[job = std::move(job), answer, dir = signin_dir()] {
                SigninContext context{vault_ids(), dir, kDeviceLockTimeout, signin_http_client()};
                const JobResult result = job(context);
                *answer = result ? fw::Result<fw::Json>(fw::Json(*result)) : fw::fail(result.error().word());
                return fw::Result<fw::Json>(nullptr);
            },
            [answer](fw::Result<fw::Json> joined) { return joined ? *answer : fw::fail("worker"); }};
}

// The part both forget commands share.
Reply spawn_forget_job() {
    if (!shared_signin_enabled()) return fw::Json(false);
    return run_job(signin_forget_job);
}

}  // namespace

JobResult signin_mint_job(std::string_view access, SigninContext& context) {
    const std::string_view token = trim_space(access);
    if (token.empty()) return logged("mint", std::unexpected(SigninError::other("bad-token")));
    return logged("mint", store_session(context, token, {}));
}

JobResult signin_adopt_job(std::string_view ticket, SigninContext& context) {
    const std::string_view trimmed = trim_space(ticket);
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

fw::Result<Reply> forget_command(fw::PageRequest&) { return spawn_forget_job(); }

fw::Result<Reply> forget_here_command(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("no");
    // Whatever the sign-out answered, within one own sign-out from here on.
    auto after = [own = std::make_shared<OwnSignout>(), window = request.window](fw::Result<fw::Json> forgotten) {
        if (forgotten) forget_here_after_steps(window);
        return forgotten;
    };
    Reply forget = spawn_forget_job();
    auto* job = std::get_if<Blocking>(&forget);
    if (!job) return after(std::get<fw::Json>(forget));
    return Blocking{std::move(job->job), [then = std::move(job->then), after](fw::Result<fw::Json> joined) {
                        return after(then(std::move(joined)));
                    }};
}

fw::Result<Reply> mint_command(fw::PageRequest& request) {
    FW_TRY(access, request.args().get<std::string>("access"));
    if (!is_own_main_page(request)) return fw::fail("no");
    if (!shared_signin_enabled()) return fw::Json(false);
    return run_job([access](SigninContext& context) { return signin_mint_job(access, context); });
}

fw::Result<Reply> share_command(fw::PageRequest& request) {
    FW_TRY(ticket, request.args().get<std::string>("ticket"));
    if (!is_own_main_page(request)) return fw::fail("no");
    if (!shared_signin_enabled()) return fw::Json(false);
    return run_job([ticket](SigninContext& context) { return signin_adopt_job(ticket, context); });
}

fw::Result<fw::Json> state_command(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("no");
    bool signed_in = false;
    if (shared_signin_enabled()) {
        const auto loaded = vault_load(vault_ids());
        signed_in = loaded && loaded->has_value();
    }
    return fw::Json::object({{"signed_in", signed_in}});
}

}  // namespace kolva::signin

namespace kolva {

namespace signin {

const Family& family() {
    static constexpr Command rows[] = {
        {"kolva_signin_forget", Runs::Task, signin::forget_command},
        {"kolva_signin_forget_here", Runs::Task, signin::forget_here_command},
        {"kolva_signin_mint", Runs::Task, signin::mint_command},
        {"kolva_signin_share", Runs::Task, signin::share_command},
        {"kolva_signin_state", Runs::Main, signin::state_command},
    };
    static constexpr Family family{"signin", rows};
    return family;
}

}  // namespace signin

}  // namespace kolva
