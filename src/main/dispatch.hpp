// The shell's one handler for page commands: finds the command by its exact
// name and runs it on the main thread or as a task.
#pragma once

#include "common/command.hpp"
#include "fw/app.hpp"

namespace kolva {

// True when the name is a command of the shell (the page is then answered
// through the request's responder, now or when its task ends).
bool dispatch_command(fw::PageRequest& request);

// Runs one row for the request: on this thread, or for a task on the
// runtime; answers the page either way, once the blocking job that the body
// hands on is over where it hands one on. A body that throws rejects the
// request with "command NAME failed: ..." instead of ending the process.
void run_command(const Command& command, fw::PageRequest& request);

}  // namespace kolva
