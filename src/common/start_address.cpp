#include "start_address.hpp"

#include "kolva/config.hpp"

namespace kolva {

const fw::Url& builtin_start_url() {
    // The address is a constant of the build (cmake/address.cmake): an
    // absolute https address on the platform's application host, which the
    // parser always takes. Were a build ever given one that it refuses,
    // value() would throw at the first use rather than read a missing value.
    static const fw::Url url = fw::parse_url(config::kBuiltinStartAddress).value();
    return url;
}

bool same_host(const fw::Url& url, const std::optional<std::string>& host) { return url.host && url.host == host; }

bool on_builtin_start_host(const fw::Url& url) {
    return url.scheme == "https" && same_host(url, builtin_start_url().host);
}

}  // namespace kolva
