// The machine's systemd services and the desktop's autostart entries, which
// the system monitor and the PC optimizer both list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"

namespace kolva {

// One record per row of systemctl's plain unit listing with at least four
// fields: {"DisplayName", "Name", "StartType", "Status"}.
fw::Json service_records(std::string_view systemctl_output);
// {"services": ...} from systemctl, run afresh (empty when it cannot run).
fw::Json list_services();

// The rest of the first line of `text` that begins with `key` and "=".
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

struct AutostartFolder {
    std::string path;      // where it is read
    std::string location;  // how the records name it
};
// HOME's folder, then the system's; an unset or non-UTF-8 HOME counts as "".
std::vector<AutostartFolder> autostart_folders(const char* home);
// One record per ".desktop" entry of the folders, in their order:
// {"Command", "Enabled", "Location", "Name"}.
fw::Json startup_entries(std::span<const AutostartFolder> folders);
// {"startup": ...} for this user's folders.
fw::Json list_startup();

}  // namespace kolva
