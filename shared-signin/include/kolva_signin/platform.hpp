// Build constants of the platform that every shell shares: the domain, the
// sign-in API's base address and the secret-store service name derived from it.
#pragma once

#include <string_view>

namespace kolva::signin {

inline constexpr std::string_view kPlatformDomain = "kolva.io";
// "https://app." + domain: no port, no trailing "/".
inline constexpr std::string_view kApiBase = "https://app.kolva.io";
// The domain's labels in reverse order + ".desktop.signin".
inline constexpr std::string_view kVaultService = "io.kolva.desktop.signin";
inline constexpr std::string_view kVaultAccount = "shared";

}  // namespace kolva::signin
