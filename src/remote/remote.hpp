// Remote desktop control: the remote-desktop panel drives an engine that is
// installed apart from the shell (one executable, run with one switch, whose
// printed output the shell reads) and the engine's systemd user service.
// The shell keeps nothing of the engine between commands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "fw/result.hpp"

namespace kolva::remote {

inline constexpr std::string_view kServiceUnit = "kolva-remote-desktop.service";

// Where the engine may be, in the order it is looked for: "engine/
// kolvaremotedesktop" in the folder of the shell's executable (when its path
// is known), then "/opt/kolva-remote-desktop/kolvaremotedesktop" and
// "/usr/bin/kolvaremotedesktop".
std::vector<std::string> engine_candidates(const std::optional<std::string>& executable);
// The path of the running executable, when the system tells it.
std::optional<std::string> own_executable();
// The candidates of the running shell.
std::vector<std::string> installed_candidates();

// The first candidate that is a regular file, links followed.
std::optional<std::string> find_remote_engine(std::span<const std::string> candidates);

// Runs the engine with one switch and APPDIR set to the engine's folder, as
// the user, and waits; its standard output as UTF-8 with invalid sequences
// replaced and white space trimmed from both ends, or the text of the start
// failure. Exit status and standard error are not looked at.
fw::Result<std::string> run_remote_engine(const std::string& engine, std::string_view flag);

// Ok for a password the engine takes: at least 8 characters, at most 128
// bytes, no double or single quote; else "bad password".
fw::Result<void> check_password(std::string_view password);

// Ok when nobody but root can change the file at `path`: the file and every
// folder and link on the way to it are owned by root and writable by neither
// group nor others, or lie on a read-only mount; an entry of a root-owned
// sticky folder (such as /tmp) counts when it belongs to root or is a mount
// point. Else why not, naming the first part that others can change.
fw::Result<void> check_root_safe(const std::string& path);

// The engine's information from its "--kolva-info" output: the object on the
// first line that begins with "{" after white space (an empty one when there
// is none or it is not JSON), with "installed" true and "id" null unless
// "service" is true.
fw::Json parse_engine_info(std::string_view output);

// Logs how an outside program ended when it did not end well; the answer
// does not depend on it. Only the program's name reaches the log.
void log_exit(std::string_view program, const Exit& exit);

// The work of the four commands, over the given engine candidates.
// `systemctl --user start kolva-remote-desktop.service`, waited for.
fw::Result<void> start_remote_service();
// The password rules, the engine search ("engine not installed"), the
// root-safety check, then `pkexec ENGINE --password PASSWORD`, waited for.
fw::Result<void> set_remote_password(std::string_view password, std::span<const std::string> candidates);
// The engine search ("engine not installed"), then "--kolva-new-password".
fw::Result<void> new_remote_password(std::span<const std::string> candidates);
// {"installed": false} without an engine, else the parsed "--kolva-info".
fw::Result<fw::Json> remote_info(std::span<const std::string> candidates);

}  // namespace kolva::remote
