// The answer of a page request on the command channel.
#pragma once

#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace fw {

// "1" + the result as JSON, or "0" + the error text as a JSON string.
std::string wire_resolve(const Json& value);
std::string wire_reject(std::string_view text);

}  // namespace fw
