#include "signin/startup.hpp"

#include <expected>

#include "kolva_signin/url.hpp"

namespace kolva::signin {
namespace {

// The steps inside the device lock; the error is the reason word that the
// log line names.
std::expected<std::string, std::string> handoff_locked(const std::string& start_url, SigninContext& context) {
    const auto loaded = vault_load(context.ids);
    if (!loaded) return std::unexpected("no-vault");
    if (!loaded->has_value()) return std::unexpected("no-record");
    const SharedRecord& stored = **loaded;

    // Only a refused credential removes the record; anything else keeps it.
    const auto refused_or_offline = [&](ApiErrorKind kind) {
        if (kind != ApiErrorKind::Refused) return std::unexpected<std::string>("offline");
        (void)vault_delete(context.ids);
        return std::unexpected<std::string>("refused");
    };

    const auto session = refresh_session(context.client, stored.refresh_token);
    if (!session) return refused_or_offline(session.error());
    // The rotated token is stored before the ticket is asked for.
    const auto rotated = SharedRecord::create(stored.user_id, session->refresh_token);
    if (!rotated || !vault_save(context.ids, rotated->to_json())) return std::unexpected("no-vault");

    const auto ticket = mint_ticket(context.client, session->token);
    if (!ticket) return refused_or_offline(ticket.error());
    return session_url(*ticket, return_path(start_url), context.client.base());
}

}  // namespace

std::string startup_handoff(const std::string& start_url) {
    SigninContext context = signin_context();
    return startup_handoff(start_url, context);
}

std::string startup_handoff(const std::string& start_url, SigninContext& context) {
    last_signed_out_at.exchange(read_signed_out_at(context.dir));
    // The lock lives inside the lambda: released before anything is logged.
    const auto first_page = [&]() -> std::expected<std::string, std::string> {
        const auto lock = acquire_device_lock(context.dir, context.lock_timeout);
        if (!lock) return std::unexpected("busy");
        return handoff_locked(start_url, context);
    }();
    if (!first_page) {
        signin_log("start: own sign-in (" + first_page.error() + ")");
        return start_url;
    }
    signin_log("start: shared session → ticket hand-off");
    return *first_page;
}

}  // namespace kolva::signin
