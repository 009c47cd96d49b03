// What every sign-in operation works with, and the device-wide sign-out.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "kolva_signin/api.hpp"
#include "kolva_signin/device.hpp"
#include "kolva_signin/env.hpp"
#include "kolva_signin/vault.hpp"

namespace kolva::signin {

// A failed sign-in operation, known by the single word that reaches the page,
// the log or the command line.
class SigninError {
public:
    static SigninError busy() { return SigninError("busy"); }
    static SigninError refused() { return SigninError("refused"); }
    static SigninError no_vault() { return SigninError("no-vault"); }
    static SigninError other(std::string text) { return SigninError(std::move(text)); }

    const std::string& word() const { return word_; }
    bool operator==(const SigninError&) const = default;

private:
    explicit SigninError(std::string word) : word_(std::move(word)) {}
    std::string word_;
};

struct SigninContext {
    VaultIds ids;
    std::string dir;
    std::chrono::milliseconds lock_timeout;
    HttpClient client;
};

// vault_ids(), signin_dir(env), kDeviceLockTimeout and a fresh client on `api_base`.
SigninContext signin_context(const Env& env = system_env(), std::string api_base = std::string(kApiBase));

// Under the device lock: logs a valid stored record out everywhere (outcome
// ignored), deletes the entry whatever it held, and raises the signed-out
// marker. True when a valid record existed. Busy when the lock is not had,
// NoVault when the store fails to load or delete (the marker is then left).
std::expected<bool, SigninError> shared_sign_out(SigninContext& context);

}  // namespace kolva::signin
