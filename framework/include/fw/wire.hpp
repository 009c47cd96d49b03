// The text form of page requests and the answers on the command channel.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "fw/args.hpp"

namespace fw {

struct WireRequest {
    std::string command;
    std::string page;  // the address of the document that sent it
    Body body;
};

enum class WireError {
    WrongKey,   // never answered
    Malformed,  // the right key, but the rest cannot be read
};

// The text form of a request: the invoke key, then the command name, the
// sending document's address and the arguments, each as JSON.
std::expected<WireRequest, WireError> parse_wire_request(std::string_view message, std::string_view key);

// "1" + the result as JSON, or "0" + the error text as a JSON string.
std::string wire_resolve(const Json& value);
std::string wire_reject(std::string_view text);

}  // namespace fw
