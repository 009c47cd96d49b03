/*
 * Reads typed arguments out of the body of a command call and words the errors for missing or
 * unfitting ones. The public getters go through one lookup, which prefers a text held in place
 * over the JSON body and decides what counts as absent. What it finds is then converted by a
 * strict reader: no type is coerced into another, and integers are checked against the range of
 * the target. Messages pair the value that was found with the type that was expected.
 */
#include "fw/args.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace fw {
namespace {

// Rust-style float text: shortest form, with ".0" when integral.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // A whole number prints without a point, so 3.0 comes as "3" and becomes "3.0". The "e" in
    // "1e+20" and the "n" in "inf" and "nan" keep those as they are.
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
        // dump() adds the quotes and escapes, so a quote inside the value cannot be taken for its
        // end.
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

template <class T>
Result<T> read_unsigned(const Json& v, std::string_view expected, const auto& invalid) {
    if (v.is_number_integer()) {
        // The sign is tested only on values stored as signed, because a large unsigned one read as
        // int64_t would look negative. For u16, 70000 passes this test but exceeds 65535, so it is
        // reported as an invalid value, not as an invalid type.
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

const std::string_view* InPlaceTexts::find(std::string_view key) const {
    // The first entry with the key wins. The pointer leads into `entries`, so it holds only until
    // that list changes.
    for (const auto& [k, text] : entries)
        if (k == key) return &text;
    return nullptr;
}

void InPlaceTexts::erase(std::string_view key) {
    std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
}

// A bytes payload fails even for an optional key, while a JSON body that is not an object just
// counts as lacking the key. The pointers in the result lead into the body or the in-place texts,
// so nothing is copied here.
Result<Args::Found> Args::lookup(std::string_view key, bool required, bool null_is_absent) const {
    const Json* object = std::get_if<Json>(&body_);
    if (!object)
        return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command_, key));
    Found found;
    if (texts_) found.text = texts_->find(key);
    if (!found.text && object->is_object()) {
        auto it = object->find(key);
        if (it != object->end()) found.json = &*it;
    }
    // Must come before the required test, so that a null treated as absent is also reported as
    // missing.
    if (found.json && null_is_absent && found.json->is_null()) found.json = nullptr;
    if (!found && required) return fail(fmt::format("command {} missing required key {}", command_, key));
    return found;
}

// An in-place text is a string: read as itself, else as the JSON string it
// stands for, which only a mismatch needs.
template <class T>
Result<T> Args::read(std::string_view key, const Found& found) const {
    if (found.json) return read<T>(key, *found.json);
    if constexpr (std::is_same_v<T, std::string>) return std::string(*found.text);
    else return read<T>(key, Json(std::string(*found.text)));
}

template <class T>
Result<T> Args::read(std::string_view key, const Json& v) const {
    auto invalid_as = [&](const std::string& why) { return invalid(key, why); };
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return fail(invalid(key, describe_mismatch(v, "a string")));
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return fail(invalid(key, describe_mismatch(v, "a boolean")));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!v.is_array()) return fail(invalid(key, describe_mismatch(v, "a sequence")));
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const Json& item : v) {
            if (!item.is_string()) return fail(invalid(key, describe_mismatch(item, "a string")));
            out.push_back(item.get<std::string>());
        }
        return out;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        if (!v.is_number_integer()) return fail(invalid(key, describe_mismatch(v, "i32")));
        // An unsigned value is compared as uint64_t first: 18446744073709551615 read as int64_t
        // would be -1 and seem to fit.
        bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
                                           : v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
        if (!fits) return fail(invalid(key, describe_out_of_range(v, "i32")));
        return std::int32_t(v.get<std::int64_t>());
    } else {
        static_assert(std::is_unsigned_v<T>);
        // Only unsigned integers reach this branch, so the size alone gives the type name for the
        // message.
        constexpr std::string_view name = sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
        return read_unsigned<T>(v, name, invalid_as);
    }
}

template <class T>
Result<T> Args::get(std::string_view key) const {
    // Null is not absent here: it reaches the reader and gives an "invalid type: null" error
    // instead of a missing key.
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    return read<T>(key, *v);
}

template <class T>
Result<std::optional<T>> Args::opt(std::string_view key) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    // Both a missing key and null end here as an empty optional; a value of the wrong type is
    // still an error.
    if (!*v) return std::optional<T>();
    auto value = read<T>(key, *v);
    if (!value) return fail(value.error());
    return std::optional<T>(std::move(*value));
}

#define FW_ARG_KIND(T)                                                               \
    template Result<T> Args::get<T>(std::string_view) const;                         \
    template Result<std::optional<T>> Args::opt<T>(std::string_view) const;
// The template bodies live in this file, so other files can link only against the types listed
// here. A new type needs a line here and, unless it is an unsigned integer, its own branch in
// read().
FW_ARG_KIND(std::string)
FW_ARG_KIND(bool)
FW_ARG_KIND(std::uint16_t)
FW_ARG_KIND(std::uint32_t)
FW_ARG_KIND(std::int32_t)
FW_ARG_KIND(std::uint64_t)
FW_ARG_KIND(std::vector<std::string>)
#undef FW_ARG_KIND

Result<bool> Args::opt_bool(std::string_view key) const {
    // Only a missing key or null gives false; the string "true" is an error.
    auto v = opt<bool>(key);
    if (!v) return fail(v.error());
    return v->value_or(false);
}

Result<std::optional<double>> Args::opt_number(std::string_view key, std::string_view expected) const {
    auto v = lookup(key, false, true);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<double>();
    if (v->text) return fail(invalid(key, describe_mismatch(Json(std::string(*v->text)), expected)));
    if (!v->json->is_number()) return fail(invalid(key, describe_mismatch(*v->json, expected)));
    // Integers are accepted too and converted, so one beyond 2^53 may lose its last digits.
    return std::optional(v->json->get<double>());
}

// A missing key gives null, so callers cannot tell it from an explicit null. Only a bytes payload
// is an error.
Result<Json> Args::value(std::string_view key) const {
    auto v = lookup(key, false, false);
    if (!v) return fail(v.error());
    if (v->text) return Json(std::string(*v->text));
    return v->json ? *v->json : Json(nullptr);
}

// Returns a view without copying, so it must not outlive the body or in-place text it points into.
Result<std::string_view> Args::text(std::string_view key) const {
    auto v = lookup(key, true, false);
    if (!v) return fail(v.error());
    if (v->text) return *v->text;
    if (!v->json->is_string()) return fail(invalid(key, describe_mismatch(*v->json, "a string")));
    return std::string_view(v->json->get_ref<const std::string&>());
}

}  // namespace fw
