// The device-wide sign-in record that all the platform's shells of one user
// share through the secret store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kolva_signin/clock.hpp"

namespace kolva::signin {

// True when every byte is an ASCII letter or digit or one of "+-./=_~".
// The empty text passes; the token length rule is separate.
bool signin_token_valid(std::string_view text);

struct SharedRecord {
    std::uint8_t v = 1;          // format version
    std::string user_id;         // 1..64 bytes of [A-Za-z0-9_-]
    std::string refresh_token;   // 16..4096 bytes passing signin_token_valid
    std::int64_t updated_at = 0; // Unix ms when the record was made

    // The record for these texts, made at `now`; none when a text breaks its
    // rule (checked in field order: user id length, user id bytes, token
    // length, token bytes).
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token,
                                              std::int64_t now = now_ms());

    // Reads a stored text: either a JSON object with the four keys (any order,
    // other keys skipped, none repeated) or a JSON array of exactly the four
    // values in field order, with white space around. None unless the values
    // have their JSON types and pass the record's rules with v == 1.
    static std::optional<SharedRecord> from_json(std::string_view text);

    // The stored text: compact JSON with the keys in field order, e.g.
    // {"v":1,"user_id":"u1","refresh_token":"...","updated_at":1700000000000}
    std::string to_json() const;

    bool operator==(const SharedRecord&) const = default;
};

}  // namespace kolva::signin
