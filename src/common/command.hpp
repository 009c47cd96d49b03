// One row of the shell's command table. A body runs the command's steps in
// their order: framework-supplied values, state, arguments (in the order the
// command lists them), then guard, own-page check and lock, then the work.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "fw/app.hpp"

namespace kolva {

enum class Runs { Main, Task };

// The part of a command that blocks: `job` runs on the runtime's blocking
// pool; once it is over, `then` (when given) makes the answer of its outcome,
// which is the runtime's text when the job threw. No thread waits for the job
// meanwhile.
struct Blocking {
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

}  // namespace kolva
