#include "protection.hpp"

#include <algorithm>
#include <cstdint>

namespace kolva::security_suite {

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
        if (std::ranges::find(r.shield, folder) == r.shield.end()) r.shield.push_back(folder);
        return fw::Json{{"folders", r.shield}};
    });
}

fw::Result<fw::Json> remove_shield_folder(SecurityState& state, const std::string& folder) {
    return state.records.with([&](SecurityRecords& r) {
        std::erase(r.shield, folder);
        return fw::Json{{"folders", r.shield}};
    });
}

fw::Result<fw::Json> shield_folder_list(SecurityState& state) {
    return state.records.with([](SecurityRecords& r) { return fw::Json{{"folders", r.shield}}; });
}

fw::Result<fw::Json> keep_nothing(SecurityState& state, fw::Json answer) {
    return state.records.with([&](SecurityRecords&) { return std::move(answer); });
}

}  // namespace kolva::security_suite
