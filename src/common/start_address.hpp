// The built-in start address as the URL parser gives it, and the one test
// that the callers who hold an address against it share: https on its host.
#pragma once

#include <optional>
#include <string>

#include "fw/url.hpp"

namespace kolva {

// The built-in start address (config::kBuiltinStartAddress), parsed once.
const fw::Url& builtin_start_url();

// `url` has a host and it is `host`, byte for byte, as the parser serialises
// hosts (domain names in lower case).
bool same_host(const fw::Url& url, const std::optional<std::string>& host);

// `url` is https on the built-in start address's host; its port, user
// information, path, query and fragment do not count.
bool on_builtin_start_host(const fw::Url& url);

}  // namespace kolva
