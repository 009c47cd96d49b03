// JSON from outside (page requests, program output, files, network answers)
// read with one nesting bound, and the test that a value is shallow enough to
// be written. nlohmann's parser and destructor work without recursion, but its
// writer and its copies recurse once per level: a value as deep as a hostile
// source can make it would overflow the stack there.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

// Arrays and objects nested deeper than this are neither read nor written.
inline constexpr std::size_t kMaxNesting = 256;

// The first byte at or after `at` that ends a plain JSON string: a quote, a
// backslash, a control character or a byte outside ASCII; the size when none.
std::size_t json_plain_end(std::string_view s, std::size_t at);

// Past the JSON value that starts at `at` (a number, word, string, array or
// object; not validated), or nothing when arrays and objects nest more than
// `depth` deep in it or the text ends inside it.
std::optional<std::size_t> json_value_end(std::string_view s, std::size_t at, std::size_t depth);

// The text as JSON (the callback as nlohmann's parse takes it), or a
// discarded value when it is not JSON or nests deeper than kMaxNesting.
nlohmann::json read_json(std::string_view text, const nlohmann::json::parser_callback_t& callback = nullptr);

// Whether arrays and objects nest at most `depth` deep in the value; looked
// at level by level, without recursion.
template <class BasicJson>
bool nesting_within(const BasicJson& value, std::size_t depth) {
    using Range = std::pair<typename BasicJson::const_iterator, typename BasicJson::const_iterator>;
    if (!value.is_structured()) return true;
    if (depth == 0) return false;
    std::vector<Range> open{{value.cbegin(), value.cend()}};
    while (!open.empty()) {
        Range& level = open.back();
        if (level.first == level.second) {
            open.pop_back();
            continue;
        }
        const BasicJson& child = *level.first++;
        if (!child.is_structured()) continue;
        if (open.size() == depth) return false;
        open.emplace_back(child.cbegin(), child.cend());
    }
    return true;
}

}  // namespace fw
