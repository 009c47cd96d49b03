#include "fw/result.hpp"

#include <exception>

namespace fw {
namespace {

// Marks a binary value as JSON text; no other part of the program makes
// binary values.
constexpr std::uint8_t kJsonTextSubtype = 0x4a;

}  // namespace

Json json_text(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kJsonTextSubtype); }

const std::vector<std::uint8_t>* json_text_of(const Json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& binary = value.get_binary();
    if (!binary.has_subtype() || binary.subtype() != kJsonTextSubtype) return nullptr;
    return &binary;
}

std::string exception_message() {
    try {
        if (auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

std::string exception_text(std::string_view command) {
    return "command " + std::string(command) + " failed: " + exception_message();
}

}  // namespace fw
