// Reading a page command's named arguments, with the texts the page receives
// for a missing key, a value of the wrong type and a raw byte payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/result.hpp"

namespace fw {

// What a page sent as a command's arguments: a JSON value, normally an object
// of named arguments, or raw bytes.
using Body = std::variant<Json, std::vector<std::uint8_t>>;

class Args {
public:
    Args(std::string_view command, const Body& body) : command_(command), body_(body) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
    Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<bool> opt_bool(std::string_view key) const;  // absent or null: false
    // `expected` names the number type in a mismatch ("f64", "f32").
    Result<std::optional<double>> opt_number(std::string_view key, std::string_view expected = "f64") const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    // Any JSON value; null when absent.
    Result<Json> value(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    // The value under key: nothing when absent (or null, if null_is_absent),
    // else a pointer into the body; fails for a byte payload.
    Result<const Json*> lookup(std::string_view key, bool required, bool null_is_absent) const;
    std::string invalid(std::string_view key, const std::string& why) const;

    std::string_view command_;
    const Body& body_;
};

// The JSON reader's description of a mismatch, e.g.
// "invalid type: integer `5`, expected a string".
std::string describe_mismatch(const Json& value, std::string_view expected);
std::string describe_out_of_range(const Json& value, std::string_view expected);

}  // namespace fw
