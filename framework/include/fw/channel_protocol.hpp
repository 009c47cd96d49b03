// What the page channel (the web process extension) and the view say to each
// other: the names of their messages and the GVariant types of the
// parameters. Both sides read them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw::channel {

// The extension's set-up data, handed over when a web process starts: the
// invoke key and the page-API scripts, each evaluating to function(send).
inline constexpr char kSetupType[] = "(sas)";

// A page's request, from the web process to the view. Its parameters, in
// field order: the invoke key, the address of the sending document, the
// command as JSON, the body's kind and the body; with long texts, then
// pairs of (key as JSON, text as UTF-8) that are further arguments.
inline constexpr char kRequest[] = "fw-invoke";
inline constexpr char kRequestType[] = "(ssayyay)";
inline constexpr char kRequestWithTextsType[] = "(ssayyaya(ayay))";
inline constexpr char kTextsType[] = "a(ayay)";
enum Field : std::size_t { kKey, kPage, kCommand, kKind, kBody, kTexts };
inline constexpr std::size_t kFields = kTexts;  // without the texts

// The body's kinds: the arguments as JSON (empty when they cannot be written
// as JSON), or raw bytes.
inline constexpr std::uint8_t kBodyJson = 0;
inline constexpr std::uint8_t kBodyBytes = 1;

// The view's reply to a request. Its parameters: none for null, a boolean
// ("b"), a number ("d"), or UTF-8 text ("ay"): "1" and the result as JSON,
// or "0" and the error as a JSON string.
inline constexpr char kReply[] = "fw-reply";

}  // namespace fw::channel
