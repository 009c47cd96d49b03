// One row of the shell's command table. A body runs the command's steps in
// their order: framework-supplied values, state, arguments (in the order the
// command lists them), then guard, own-page check and lock, then the work.
#pragma once

#include <span>
#include <string_view>

#include "fw/app.hpp"

namespace kolva {

enum class Runs { Main, Task };

struct Command {
    std::string_view name;
    Runs runs;
    fw::Result<fw::Json> (*body)(fw::PageRequest& request);
};

}  // namespace kolva
