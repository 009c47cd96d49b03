// The text form of page requests and the answers on the command channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/args.hpp"

namespace fw {

struct WireRequest {
    std::string command;
    Body body;
};

// The text form of a request: the invoke key, the command name as a JSON
// string, then the arguments as JSON. Nothing when the key is wrong or the
// text is malformed: such a request is never answered.
std::optional<WireRequest> parse_wire_request(std::string_view message, std::string_view key);

// "1" + the result as JSON, or "0" + the error text as a JSON string.
std::string wire_resolve(const Json& value);
std::string wire_reject(std::string_view text);

}  // namespace fw
