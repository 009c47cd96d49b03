// The security suite's shared state: the protection switch and lists and the
// in-memory quarantine, behind one lock. Every command but av_scan takes the
// lock inside its work, for the whole of it, file work and programs included.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/process.hpp"
#include "fw/lock.hpp"
#include "fw/result.hpp"

namespace kolva::security_suite {

// A quarantined file: where it came from, exactly as the page named it, and
// its whole content.
struct QuarantinedFile {
    std::string original;
    std::string data;
    // The file's modification time when it was read: a restore does not
    // replace a file that has changed since.
    timespec modified{};
};

// Keyed by quarantine name.
using Quarantine = std::unordered_map<std::string, QuarantinedFile>;

struct SecurityRecords {
    bool rt_on = false;
    std::vector<std::string> rt_dirs;  // no command writes it
    std::vector<std::string> shield;   // in the order added
    Quarantine quarantine;
};

// The folder that keeps a copy of each quarantined file. Copies are only
// ever written there, never read back.
inline constexpr std::string_view kQuarantineFolder = "/var/tmp/kolva-quarantine";

// No start-up code registers it: the commands answer only where something
// has (in this build, nothing).
struct SecurityState {
    explicit SecurityState(std::string folder = std::string(kQuarantineFolder), Patience ufw = {kCaptureTimeout})
        : quarantine_folder(std::move(folder)), ufw(ufw) {}

    fw::PoisonLock<SecurityRecords> records{"busy"};
    const std::string quarantine_folder;
    // How long ufw may run: it changes the firewall, so it is ended gently.
    const Patience ufw;
};

}  // namespace kolva::security_suite
