/*
 * Signs out under the device lock, logging the stored refresh token out while it can still be
 * read, then deleting the vault entry and last marking the sign-out time.
 */
#include "kolva_signin/signout.hpp"

namespace kolva::signin {

SigninContext signin_context(const Env& env, std::string api_base) {
    return SigninContext{vault_ids(), signin_dir(env), kDeviceLockTimeout, signin_http_client(std::move(api_base))};
}

std::expected<bool, SigninError> shared_sign_out(SigninContext& context) {
    auto lock = acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock) return std::unexpected(SigninError::busy());
    const auto loaded = vault_load(context.ids);
    if (!loaded) return std::unexpected(SigninError::no_vault());
    // False also for stored text that does not parse as a record; the delete below still runs
    // then.
    const bool existed = loaded->has_value();
    if (existed) log_out(context.client, (*loaded)->refresh_token);
    // Deleted whatever it held, so that an invalid stored text goes too.
    if (!vault_delete(context.ids)) return std::unexpected(SigninError::no_vault());
    write_signed_out_at(context.dir);
    return existed;
}

}  // namespace kolva::signin
