// Reading a page command's named arguments, with the texts the page receives
// for a missing key, a value of the wrong type and a raw byte payload.
#pragma once

#include <cstdint>
#include <memory>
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

// Texts of the argument object that were not copied out of the request they
// arrived in: (key, text) views that stay valid while `owner` lives. A key
// that is here is not in the body's object.
struct InPlaceTexts {
    std::shared_ptr<const void> owner;
    std::vector<std::pair<std::string_view, std::string_view>> entries;

    const std::string_view* find(std::string_view key) const;
    void erase(std::string_view key);
};

class Args {
public:
    Args(std::string_view command, const Body& body, const InPlaceTexts* texts = nullptr)
        : command_(command), body_(body), texts_(texts) {}

    // A required argument of kind T: std::string, bool, std::uint16_t,
    // std::uint32_t, std::int32_t, std::uint64_t or std::vector<std::string>.
    template <class T>
    Result<T> get(std::string_view key) const;
    // An optional one: none when the key is absent or its value is null.
    template <class T>
    Result<std::optional<T>> opt(std::string_view key) const;

    Result<bool> opt_bool(std::string_view key) const;  // absent or null: false
    // `expected` names the number type in a mismatch ("f64", "f32").
    Result<std::optional<double>> opt_number(std::string_view key, std::string_view expected = "f64") const;
    // Any JSON value; null when absent.
    Result<Json> value(std::string_view key) const;
    // A required text without a copy, for a command that only reads it; valid
    // as long as the request.
    Result<std::string_view> text(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    // The value under key, a JSON value in the body or an in-place text;
    // neither when absent (or null, if null_is_absent). Fails for a byte payload.
    struct Found {
        const Json* json = nullptr;
        const std::string_view* text = nullptr;
        explicit operator bool() const { return json || text; }
    };
    Result<Found> lookup(std::string_view key, bool required, bool null_is_absent) const;
    template <class T>
    Result<T> read(std::string_view key, const Found& found) const;
    template <class T>
    Result<T> read(std::string_view key, const Json& value) const;
    std::string invalid(std::string_view key, const std::string& why) const;

    std::string_view command_;
    const Body& body_;
    const InPlaceTexts* texts_;
};

// The JSON reader's description of a mismatch, e.g.
// "invalid type: integer `5`, expected a string".
std::string describe_mismatch(const Json& value, std::string_view expected);
std::string describe_out_of_range(const Json& value, std::string_view expected);

}  // namespace fw
