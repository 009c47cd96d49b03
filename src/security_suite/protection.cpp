/*
 * Reads and changes the protection switch and the shield list in the shared SecurityRecords, and
 * answers the commands that store nothing. All of it goes through state.records.with, so an answer
 * is built under the same lock as the change it shows. The commands without storage share
 * keep_nothing, which takes a ready answer and hands it back from inside the lock.
 */
#include "protection.hpp"

#include <algorithm>
#include <cstdint>

namespace kolva::security_suite {
namespace {

// `answer`, once the lock shows that the state is sound.
fw::Result<fw::Json> keep_nothing(SecurityState& state, fw::Json answer) {
    // The lambda returns by value, so the answer is moved out of the parameter before this call
    // ends.
    return state.records.with([&](SecurityRecords&) { return std::move(answer); });
}

}  // namespace

fw::Result<fw::Json> protection_status(SecurityState& state) {
    return state.records.with([](SecurityRecords& r) {
        return fw::Json{{"quarantine_count", std::uint64_t(r.quarantine.size())},
                        {"rt_dirs", r.rt_dirs},
                        {"rt_on", r.rt_on},
                        {"shield", r.shield}};
    });
}

fw::Result<fw::Json> set_real_time(SecurityState& state, bool on) {
    return state.records.with([on](SecurityRecords& r) {
        r.rt_on = on;
        return fw::Json{{"dirs", r.rt_dirs}, {"on", on}};
    });
}

fw::Result<fw::Json> add_shield_folder(SecurityState& state, const std::string& folder) {
    return state.records.with([&](SecurityRecords& r) {
        // The search keeps the list free of duplicates and in the order of adding. Paths are not
        // normalised: "/a" and "/a/" are two entries.
        if (std::ranges::find(r.shield, folder) == r.shield.end()) r.shield.push_back(folder);
        return fw::Json{{"folders", r.shield}};
    });
}

fw::Result<fw::Json> remove_shield_folder(SecurityState& state, const std::string& folder) {
    return state.records.with([&](SecurityRecords& r) {
        // A folder that is not in the list is no error: the list comes back unchanged.
        std::erase(r.shield, folder);
        return fw::Json{{"folders", r.shield}};
    });
}

fw::Result<fw::Json> shield_folder_list(SecurityState& state) {
    return state.records.with([](SecurityRecords& r) { return fw::Json{{"folders", r.shield}}; });
}

fw::Result<fw::Json> schedule_list(SecurityState& state) { return keep_nothing(state, {{"items", fw::Json::array()}}); }

fw::Result<fw::Json> add_schedule(SecurityState& state, const std::string& mode, const std::string& time) {
    // Mode "quick" and time "03:00" give {"added": {"mode": "quick", "time": "03:00"}}; neither
    // text is checked.
    return keep_nothing(state, {{"added", {{"mode", mode}, {"time", time}}}});
}

fw::Result<fw::Json> remove_schedule(SecurityState& state, const std::string& id) {
    // The id is looked up nowhere, so an unknown one gets the same answer.
    return keep_nothing(state, {{"removed", id}});
}

fw::Result<fw::Json> exclusion_list(SecurityState& state) {
    return keep_nothing(state, {{"paths", fw::Json::array()}});
}

fw::Result<fw::Json> add_exclusion(SecurityState& state, const std::string& path) {
    return keep_nothing(state, {{"added", path}});
}

fw::Result<fw::Json> remove_exclusion(SecurityState& state, const std::string& path) {
    return keep_nothing(state, {{"removed", path}});
}

fw::Result<fw::Json> event_history(SecurityState& state) {
    return keep_nothing(state, {{"events", fw::Json::array()}});
}

}  // namespace kolva::security_suite
