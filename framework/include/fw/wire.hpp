// Reading page requests as the page channel delivers them, and the text form
// of their answers.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "fw/args.hpp"
#include "fw/json_read.hpp"

namespace fw {

// One request as it arrives from the web process: every field is written by
// the framework's own code there, none by page script.
struct WireMessage {
    std::string_view key;
    std::string_view page;     // the address of the document that sent it
    std::string_view command;  // the name as a JSON string
    bool bytes = false;        // the body is a raw byte payload
    std::string_view body;     // the arguments as JSON text, or the bytes
    // Further text arguments beside the JSON ones: (key as a JSON string, text).
    std::vector<std::pair<std::string_view, std::string_view>> texts;
};

struct WireRequest {
    std::string command;
    std::string page;
    Body body;
    // The texts beside the argument object, as views into the message (unless
    // their key needs unescaping: then they are in the body); the caller sets
    // their owner.
    InPlaceTexts texts;
};

enum class WireError {
    WrongKey,   // never answered
    Malformed,  // the right key, but the rest cannot be read
};

// Malformed also covers a name or argument text with a lone surrogate, which
// JSON can only carry escaped and UTF-8 cannot carry at all, and arguments
// nested deeper than kMaxNesting.
std::expected<WireRequest, WireError> read_wire_request(const WireMessage& message, std::string_view key);

// "1" + the result as JSON, or "0" + the error text as a JSON string. A
// result nested deeper than kMaxNesting is not written: its answer is the
// error unwritable("result").
std::string wire_resolve(const Json& value);
std::string wire_reject(std::string_view text);

// "the WHAT could not be written: it nests deeper than 256 levels".
std::string unwritable(std::string_view what);

}  // namespace fw
