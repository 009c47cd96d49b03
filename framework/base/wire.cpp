#include "fw/wire.hpp"

namespace fw {
namespace {

// Takes one JSON string from the front of `rest`.
std::optional<std::string> take_string(std::string_view& rest) {
    if (rest.empty() || rest[0] != '"') return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    if (end >= rest.size()) return std::nullopt;
    Json text = Json::parse(rest.substr(0, end + 1), nullptr, false);
    rest.remove_prefix(end + 1);
    if (!text.is_string()) return std::nullopt;
    return text.get<std::string>();
}

}  // namespace

std::expected<WireRequest, WireError> parse_wire_request(std::string_view message, std::string_view key) {
    if (message.substr(0, key.size()) != key) return std::unexpected(WireError::WrongKey);
    std::string_view rest = message.substr(key.size());
    auto command = take_string(rest);
    auto page = command ? take_string(rest) : std::nullopt;
    if (!page) return std::unexpected(WireError::Malformed);
    Json args = Json::parse(rest, nullptr, false);
    if (args.is_discarded()) return std::unexpected(WireError::Malformed);
    return WireRequest{std::move(*command), std::move(*page), std::move(args)};
}

std::string wire_resolve(const Json& value) {
    return "1" + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string wire_reject(std::string_view text) {
    return "0" + Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fw
