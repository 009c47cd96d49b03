#include "fw/args.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace fw {
namespace {

// Rust-style float text: shortest form, with ".0" when integral.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// How the JSON reader names an unexpected value.
std::string unexpected_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

template <class T>
Result<T> read_unsigned(const Json& v, std::string_view expected, const auto& invalid) {
    if (v.is_number_integer()) {
        bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
        if (!negative && v.get<std::uint64_t>() <= std::numeric_limits<T>::max()) return T(v.get<std::uint64_t>());
        return fail(invalid(describe_out_of_range(v, expected)));
    }
    return fail(invalid(describe_mismatch(v, expected)));
}

}  // namespace

std::string describe_mismatch(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_value(value), expected);
}

std::string describe_out_of_range(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected_value(value), expected);
}

std::string Args::invalid(std::string_view key, const std::string& why) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

Result<const Json*> Args::lookup(std::string_view key, bool required, bool null_is_absent) const {
    const Json* object = std::get_if<Json>(&body_);
    if (!object)
        return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command_, key));
    const Json* value = nullptr;
    if (object->is_object()) {
        auto it = object->find(key);
        if (it != object->end()) value = &*it;
    }
    if (value && null_is_absent && value->is_null()) value = nullptr;
    if (!value && required) return fail(fmt::format("command {} missing required key {}", command_, key));
    return value;
}

Result<std::string> Args::text(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(invalid(key, describe_mismatch(**v, "a string")));
    return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<std::string>();
    if (!(*v)->is_string()) return fail(invalid(key, describe_mismatch(**v, "a string")));
    return std::optional((*v)->get<std::string>());
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    return read_unsigned<std::uint32_t>(**v, "u32", [&](const std::string& w) { return invalid(key, w); });
}

Result<std::uint16_t> Args::u16(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    return read_unsigned<std::uint16_t>(**v, "u16", [&](const std::string& w) { return invalid(key, w); });
}

Result<std::optional<std::uint16_t>> Args::opt_u16(std::string_view key) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<std::uint16_t>();
    auto n = read_unsigned<std::uint16_t>(**v, "u16", [&](const std::string& w) { return invalid(key, w); });
    if (!n) return fail(n.error());
    return std::optional(*n);
}

Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<std::uint64_t>();
    auto n = read_unsigned<std::uint64_t>(**v, "u64", [&](const std::string& w) { return invalid(key, w); });
    if (!n) return fail(n.error());
    return std::optional(*n);
}

Result<bool> Args::boolean(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    if (!(*v)->is_boolean()) return fail(invalid(key, describe_mismatch(**v, "a boolean")));
    return (*v)->get<bool>();
}

Result<bool> Args::opt_bool(std::string_view key) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return false;
    if (!(*v)->is_boolean()) return fail(invalid(key, describe_mismatch(**v, "a boolean")));
    return (*v)->get<bool>();
}

Result<std::optional<double>> Args::opt_number(std::string_view key, std::string_view expected) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<double>();
    if (!(*v)->is_number()) return fail(invalid(key, describe_mismatch(**v, expected)));
    return std::optional((*v)->get<double>());
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    if (!(*v)->is_array()) return fail(invalid(key, describe_mismatch(**v, "a sequence")));
    std::vector<std::string> out;
    out.reserve((*v)->size());
    for (const Json& item : **v) {
        if (!item.is_string()) return fail(invalid(key, describe_mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<Json> Args::value(std::string_view key) const {
    auto v = lookup(key, false, false);
    if (!v) return fail(v.error());
    return *v ? **v : Json(nullptr);
}

}  // namespace fw
