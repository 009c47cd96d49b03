#include "fw/wire.hpp"

#include <fmt/format.h>

namespace fw {
namespace {

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

std::optional<std::string> read_string(std::string_view json) {
    if (json.size() >= 2 && json[0] == '"' && json_plain_end(json, 1) == json.size() - 1)
        return std::string(json.substr(1, json.size() - 2));
    Json text = read_json(json);
    if (!text.is_string()) return std::nullopt;
    return text.get<std::string>();
}

// The argument object read key by key: plain keys and texts are taken as
// they are, every other value goes through the JSON reader alone. NotSimple
// when it is not an object of that form (a key with escapes, say): the
// caller reads it whole.
enum class Outcome { Read, Unreadable, NotSimple };
Outcome read_object(std::string_view s, Json& object) {
    std::size_t i = skip_space(s, 0);
    if (i >= s.size() || s[i] != '{') return Outcome::NotSimple;
    object = Json::object();
    i = skip_space(s, i + 1);
    bool first = true;
    while (i < s.size() && s[i] != '}') {
        if (!first) {
            if (s[i] != ',') return Outcome::Unreadable;
            i = skip_space(s, i + 1);
        }
        first = false;
        if (i >= s.size() || s[i] != '"') return Outcome::Unreadable;
        std::size_t key_end = json_plain_end(s, i + 1);
        if (key_end >= s.size() || s[key_end] != '"') return Outcome::NotSimple;
        std::string_view key = s.substr(i + 1, key_end - i - 1);
        i = skip_space(s, key_end + 1);
        if (i >= s.size() || s[i] != ':') return Outcome::Unreadable;
        i = skip_space(s, i + 1);
        if (i < s.size() && s[i] == '"') {
            std::size_t text_end = json_plain_end(s, i + 1);
            if (text_end < s.size() && s[text_end] == '"') {
                object[std::string(key)] = std::string(s.substr(i + 1, text_end - i - 1));
                i = skip_space(s, text_end + 1);
                continue;
            }
        }
        auto end = json_value_end(s, i, kMaxNesting - 1);
        if (!end) return Outcome::Unreadable;
        Json value = Json::parse(s.substr(i, *end - i), nullptr, false);
        if (value.is_discarded()) return Outcome::Unreadable;
        object[std::string(key)] = std::move(value);
        i = skip_space(s, *end);
    }
    if (i >= s.size() || skip_space(s, i + 1) != s.size()) return Outcome::Unreadable;
    return Outcome::Read;
}

}  // namespace

std::expected<WireRequest, WireError> read_wire_request(const WireMessage& message, std::string_view key) {
    if (message.key != key) return std::unexpected(WireError::WrongKey);
    auto command = read_string(message.command);
    if (!command) return std::unexpected(WireError::Malformed);
    WireRequest request{std::move(*command), std::string(message.page), Json(), {}};
    if (message.bytes) {
        auto* data = reinterpret_cast<const std::uint8_t*>(message.body.data());
        request.body = std::vector<std::uint8_t>(data, data + message.body.size());
        return request;
    }
    Json& args = std::get<Json>(request.body);
    Outcome outcome = read_object(message.body, args);
    if (outcome == Outcome::Unreadable) return std::unexpected(WireError::Malformed);
    if (outcome == Outcome::NotSimple) {
        Json whole = read_json(message.body);
        if (whole.is_discarded()) return std::unexpected(WireError::Malformed);
        args = std::move(whole);
    }
    if (message.texts.empty()) return request;
    if (!args.is_object()) return std::unexpected(WireError::Malformed);
    for (const auto& [key_json, text] : message.texts) {
        if (key_json.size() >= 2 && key_json[0] == '"' && json_plain_end(key_json, 1) == key_json.size() - 1) {
            std::string_view key = key_json.substr(1, key_json.size() - 2);
            if (!args.empty()) args.erase(std::string(key));
            request.texts.erase(key);
            request.texts.entries.emplace_back(key, text);
            continue;
        }
        auto key = read_string(key_json);
        if (!key) return std::unexpected(WireError::Malformed);
        request.texts.erase(*key);
        args[*key] = std::string(text);
    }
    return request;
}

std::string unwritable(std::string_view what) {
    return fmt::format("the {} could not be written: it nests deeper than {} levels", what, kMaxNesting);
}

std::string wire_resolve(const Json& value) {
    if (!nesting_within(value, kMaxNesting)) return wire_reject(unwritable("result"));
    if (const auto* text = json_text_of(value)) {
        std::string out;
        out.reserve(text->size() + 1);
        out += '1';
        out.append(text->begin(), text->end());
        return out;
    }
    return "1" + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string wire_reject(std::string_view text) {
    return "0" + Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fw
