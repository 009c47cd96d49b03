// One row of the shell's command table, and the small kit its bodies share.
// A body runs the command's steps in their order: its state (where the
// family has one), its arguments (in the order the command lists them), the
// guard or own-page check (where the family has one), then one call of the
// family's work, which takes the state's lock itself and returns the answer.
// The answer's JSON is made beside the work: a body at most makes a plain
// value JSON (fw::Json(path)) or answers null for work that gives nothing
// (null_answer).
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "fw/app.hpp"

namespace kolva {

enum class Runs { Main, Task };

// The part of a command that blocks: `job` runs on the threads of its kind,
// behind jobs of that kind only; once it is over, `then` (when given) makes
// the answer of its outcome, which is the runtime's text when the job threw.
// No thread waits for the job meanwhile.
struct Blocking {
    const fw::JobKind& kind;
    std::function<fw::Result<fw::Json>()> job;
    std::function<fw::Result<fw::Json>(fw::Result<fw::Json>)> then;
};

// What a body that may block gives: the answer now, or the blocking work
// whose outcome is the answer.
using Reply = std::variant<fw::Json, Blocking>;

struct Command {
    using Body = fw::Result<fw::Json> (*)(fw::PageRequest& request);
    using BlockingBody = fw::Result<Reply> (*)(fw::PageRequest& request);

    std::string_view name;
    Runs runs;
    std::variant<Body, BlockingBody> body;
};

// The command's shared state of type T, looked up under its parameter name
// ("state" for the families' states, "slot" for the download slots).
template <class T>
fw::Result<std::shared_ptr<T>> state_of(const fw::PageRequest& request, std::string_view parameter = "state") {
    return request.app.state<T>(parameter, request.command);
}

// The answer of work that gives none: null, or its error.
inline fw::Result<fw::Json> null_answer(const fw::Result<void>& done) {
    if (!done) return fw::fail(done.error());
    return fw::Json(nullptr);
}

}  // namespace kolva
