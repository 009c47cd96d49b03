/*
 * Parses semantic version text into its numbers and identifier lists, and writes it back. Parsing
 * cuts the text from the right, build part first, then pre-release, and what is left must be
 * exactly three numbers. Leading zeros are refused rather than dropped, so a parsed version prints
 * as the text it came from.
 */
#include "fw/semver.hpp"

#include <algorithm>
#include <charconv>

#include "fw/text.hpp"

namespace fw {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits without a leading zero (zero itself excepted).
bool is_numeric(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string> split_dots(std::string_view s) {
    const auto parts = split_at(s, '.');
    return std::vector<std::string>(parts.begin(), parts.end());
}

std::string join_dots(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    auto fail = [&] { return std::unexpected("invalid semantic version: \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view rest = text;

    // The "+" must be cut before looking for "-", because a build part may contain hyphens: in
    // "1.0.0+a-b" the "-" starts no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = split_dots(rest.substr(plus + 1));
        if (!std::ranges::all_of(v.build, is_identifier)) return fail();
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(rest.substr(dash + 1));
        // An identifier of digits may not start with 0, so "rc.01" fails while "rc.0a" passes.
        // Build identifiers have no such rule.
        for (const auto& id : v.pre)
            if (!is_identifier(id) || (is_digits(id) && !is_numeric(id))) return fail();
        rest = rest.substr(0, dash);
    }

    auto core = split_dots(rest);
    if (core.size() != 3) return fail();
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& n = core[i];
        if (!is_numeric(n)) return fail();
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *fields[i]);
        // from_chars reports a number too large for 64 bits through `ec`, so it is refused, not
        // wrapped.
        if (ec != std::errc{} || end != n.data() + n.size()) return fail();
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) out += '-' + join_dots(pre);
    if (!build.empty()) out += '+' + join_dots(build);
    return out;
}

}  // namespace fw
