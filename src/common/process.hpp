// Starting outside programs with explicit argument vectors (never a shell),
// found on the PATH of the environment.
#pragma once

#include <string>
#include <vector>

#include "fw/result.hpp"

namespace kolva {

enum class Stdio { Inherit, Null };

struct Spawn {
    std::string program;             // a name looked up on PATH, or a path
    std::vector<std::string> args;   // without the program name
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;      // standard output and standard error
};

// Starts the program and lets it go; the child is reaped in the background.
fw::Result<void> spawn_detached(const Spawn& spawn);

// Starts the program and waits: its exit status (-1 when a signal ended it).
fw::Result<int> run_and_wait(const Spawn& spawn);

// Runs the program with standard input closed, captures standard output
// (standard error discarded) and waits; the output as UTF-8 with invalid
// sequences replaced, or the empty text when it cannot start.
std::string run_and_capture(const std::string& program, const std::vector<std::string>& args);

// Text with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// TMPDIR, or "/tmp" when it is unset.
std::string temp_dir();

}  // namespace kolva
