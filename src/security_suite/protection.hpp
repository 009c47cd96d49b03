// The protection switch and the shield list, which are state only: nothing
// watches those folders. Each function takes the state's lock and answers
// the page's object.
#pragma once

#include <string>

#include "fw/result.hpp"
#include "security_suite/state.hpp"

namespace kolva::security_suite {

// The switch, both lists and the number of quarantined files.
fw::Result<fw::Json> protection_status(SecurityState& state);

// Sets the switch; answers it with the real-time folders.
fw::Result<fw::Json> set_real_time(SecurityState& state, bool on);

// The shield list after the change: a folder is added unless one equal to
// it byte for byte is there, and removed wherever it is.
fw::Result<fw::Json> add_shield_folder(SecurityState& state, const std::string& folder);
fw::Result<fw::Json> remove_shield_folder(SecurityState& state, const std::string& folder);
fw::Result<fw::Json> shield_folder_list(SecurityState& state);

// The commands that keep nothing (schedules, exclusions, history): each
// echoes what it was given, or an empty list, once the lock shows that the
// state is sound.
fw::Result<fw::Json> schedule_list(SecurityState& state);  // {"items": []}
fw::Result<fw::Json> add_schedule(SecurityState& state, const std::string& mode, const std::string& time);
fw::Result<fw::Json> remove_schedule(SecurityState& state, const std::string& id);
fw::Result<fw::Json> exclusion_list(SecurityState& state);  // {"paths": []}
fw::Result<fw::Json> add_exclusion(SecurityState& state, const std::string& path);
fw::Result<fw::Json> remove_exclusion(SecurityState& state, const std::string& path);
fw::Result<fw::Json> event_history(SecurityState& state);  // {"events": []}

}  // namespace kolva::security_suite
