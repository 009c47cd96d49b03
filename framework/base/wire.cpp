#include "fw/wire.hpp"

namespace fw {

std::string wire_resolve(const Json& value) {
    return "1" + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string wire_reject(std::string_view text) {
    return "0" + Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fw
