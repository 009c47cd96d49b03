#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

using Json = nlohmann::json;

// A result that fails with the text the page (or the log) receives.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// strerror(errno) followed by " (os error N)".
std::string os_error(int errnum);

}  // namespace fw
