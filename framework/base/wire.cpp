#include "fw/wire.hpp"

namespace fw {

std::optional<WireRequest> parse_wire_request(std::string_view message, std::string_view key) {
    if (message.size() < key.size() + 2 || message.substr(0, key.size()) != key) return std::nullopt;
    std::string_view rest = message.substr(key.size());
    if (rest[0] != '"') return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    if (end >= rest.size()) return std::nullopt;

    Json name = Json::parse(rest.substr(0, end + 1), nullptr, false);
    Json args = Json::parse(rest.substr(end + 1), nullptr, false);
    if (!name.is_string() || args.is_discarded()) return std::nullopt;
    return WireRequest{name.get<std::string>(), std::move(args)};
}

std::string wire_resolve(const Json& value) {
    return "1" + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string wire_reject(std::string_view text) {
    return "0" + Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fw
