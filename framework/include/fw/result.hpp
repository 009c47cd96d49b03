#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/text.hpp"  // os_error, which many results carry

namespace fw {

using Json = nlohmann::json;

// A result that fails with the text the page (or the log) receives.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A result already written as JSON text by the command itself, for answers
// too large to build as a tree first (a folder of a million entries). It
// travels to the page as it is; json_text_of gives the text back, or null
// for any other value.
Json json_text(std::vector<std::uint8_t> text);
const std::vector<std::uint8_t>* json_text_of(const Json& value);

// The message of the exception being handled (call it in a catch block).
std::string exception_message();
// What the caller of a command whose body threw is told:
// "command NAME failed: MESSAGE".
std::string exception_text(std::string_view command);

// Runs a step of a command (its body, its handler, the last step of its
// blocking job): the step's own result, or exception_text(command) when it
// throws.
template <class Step>
auto guarded(std::string_view command, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (...) {
        return fail(exception_text(command));
    }
}

}  // namespace fw

// The first failing step of a function that returns a Result: FW_TRY binds
// the value of a successful `expr` to `var`, moved out of the Result;
// FW_CHECK is the same for a Result<void>. Either returns the error at once.
#define FW_TRY(var, expr)                                                  \
    auto fw_try_##var = (expr);                                            \
    if (!fw_try_##var) return std::unexpected(std::move(fw_try_##var).error()); \
    auto var = *std::move(fw_try_##var)

#define FW_CHECK(expr)                                                       \
    do {                                                                     \
        if (auto fw_check_ = (expr); !fw_check_)                             \
            return std::unexpected(std::move(fw_check_).error());            \
    } while (0)
