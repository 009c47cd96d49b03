/*
 * Builds, parses and writes the sign-in record that is kept as JSON. Fresh values enter through
 * create and stored text through from_json, which ends in create, so both pass the same checks on
 * id and token. Any failure gives nullopt without a reason. to_json writes the fields as they
 * stand and checks nothing again.
 */
#include "kolva_signin/record.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "fw/json_read.hpp"

namespace kolva::signin {
namespace {

using nlohmann::json;

// The order matters: from_json unpacks by these indexes, and the array form of a record carries no
// names, only these positions.
constexpr std::array<std::string_view, 4> kFields = {"v", "user_id", "refresh_token", "updated_at"};

bool ascii_alnum(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

bool user_id_valid(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char ch : id)
        if (!ascii_alnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
    return true;
}

bool refresh_token_valid(std::string_view token) {
    return token.size() >= 16 && token.size() <= 4096 && signin_token_valid(token);
}

}  // namespace

// Empty text passes, as the loop finds nothing to refuse; refresh_token_valid adds the length
// limits.
bool signin_token_valid(std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (!ascii_alnum(b) && std::string_view("+-./=_~").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token,
                                                 std::int64_t now) {
    if (!user_id_valid(user_id) || !refresh_token_valid(refresh_token)) return std::nullopt;
    return SharedRecord{1, std::string(user_id), std::string(refresh_token), now};
}

std::optional<SharedRecord> SharedRecord::from_json(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    // Turns away empty text and bare scalars, so that only an object or an array reaches the
    // parser.
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return std::nullopt;
    const bool object = text[first] == '{';

    // The parser keeps the last of repeated keys; a repeated record key must fail instead.
    std::array<bool, kFields.size()> seen{};
    bool repeated = false;
    const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 means keys of the outer object; repeats inside nested values do not count.
        // exchange returns the earlier flag, so the first "v" leaves repeated false and the second
        // sets it.
        if (object && depth == 1 && event == json::parse_event_t::key) {
            for (std::size_t i = 0; i < kFields.size(); ++i)
                if (parsed.get_ref<const std::string&>() == kFields[i]) repeated |= std::exchange(seen[i], true);
        }
        // Returning false would drop the key's value from the result.
        return true;
    };
    const json value = fw::read_json(text, note_keys);
    if (value.is_discarded() || repeated) return std::nullopt;

    std::array<const json*, kFields.size()> fields{};
    if (object) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const auto it = value.find(kFields[i]);
            if (it == value.end()) return std::nullopt;
            fields[i] = &*it;
        }
    } else {
        // An array must have exactly four elements, while an object may carry extra keys.
        if (value.size() != kFields.size()) return std::nullopt;
        for (std::size_t i = 0; i < kFields.size(); ++i) fields[i] = &value[i];
    }
    const json& v = *fields[0];
    const json& user_id = *fields[1];
    const json& token = *fields[2];
    const json& updated_at = *fields[3];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return std::nullopt;
    if (!user_id.is_string() || !token.is_string() || !updated_at.is_number_integer()) return std::nullopt;
    // The parser holds non-negative integers as unsigned, so 9223372036854775808 would turn
    // negative when read as int64.
    if (updated_at.is_number_unsigned() &&
        updated_at.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;

    if (v.get<std::uint64_t>() != 1) return std::nullopt;
    return create(user_id.get<std::string>(), token.get<std::string>(), updated_at.get<std::int64_t>());
}

std::string SharedRecord::to_json() const {
    // Keeps insertion order; plain json would sort the keys and put refresh_token first.
    nlohmann::ordered_json out;
    out["v"] = v;
    out["user_id"] = user_id;
    out["refresh_token"] = refresh_token;
    out["updated_at"] = updated_at;
    return out.dump();
}

}  // namespace kolva::signin
