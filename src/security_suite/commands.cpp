// The security suite's command rows. Every command takes its state, then its
// arguments, then passes the family guard; its work then takes the state's
// lock (all but av_scan) and holds it to the end, file work and programs
// included.
#include <cstdlib>

#include "security_suite/family.hpp"
#include "security_suite/network.hpp"
#include "security_suite/protection.hpp"
#include "security_suite/quarantine.hpp"
#include "security_suite/scan.hpp"
#include "security_suite/state.hpp"

namespace kolva::security_suite {
namespace {

// State and protection lists.

fw::Result<fw::Json> status(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return protection_status(*state);
}

fw::Result<fw::Json> rt_protect(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(on, request.args().get<bool>("on"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return set_real_time(*state, on);
}

fw::Result<fw::Json> shield_add(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(folder, request.args().get<std::string>("folder"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return add_shield_folder(*state, folder);
}

fw::Result<fw::Json> shield_remove(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(folder, request.args().get<std::string>("folder"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return remove_shield_folder(*state, folder);
}

fw::Result<fw::Json> shield_folders(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return shield_folder_list(*state);
}

// The commands that keep nothing: they echo what they were given.

fw::Result<fw::Json> schedule(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return schedule_list(*state);
}

fw::Result<fw::Json> schedule_add(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    auto args = request.args();
    FW_TRY(mode, args.get<std::string>("mode"));
    FW_TRY(time, args.get<std::string>("time"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return add_schedule(*state, mode, time);
}

fw::Result<fw::Json> schedule_remove(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(id, request.args().get<std::string>("id"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return remove_schedule(*state, id);
}

fw::Result<fw::Json> exclusions(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return exclusion_list(*state);
}

fw::Result<fw::Json> exclusion_add(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return add_exclusion(*state, path);
}

fw::Result<fw::Json> exclusion_remove(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return remove_exclusion(*state, path);
}

fw::Result<fw::Json> history(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return event_history(*state);
}

// Scanning.

fw::Result<fw::Json> av_scan(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    auto args = request.args();
    FW_TRY(mode, args.get<std::string>("mode"));
    FW_TRY(path, args.opt<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    // Reads no member of the state, so it takes no lock.
    return scan_by_mode(mode, path, std::getenv("HOME"));
}

fw::Result<fw::Json> usb_scan(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return scan_usb_folder(*state, path);
}

fw::Result<fw::Json> download_check(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return check_download(*state, path);
}

// The quarantine.

fw::Result<fw::Json> av_quarantine(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return quarantine_path(*state, path);
}

fw::Result<fw::Json> av_quarantine_list(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return list_quarantine(*state);
}

fw::Result<fw::Json> av_quarantine_delete(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(name, request.args().get<std::string>("name"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return delete_from_quarantine(*state, name);
}

fw::Result<fw::Json> av_quarantine_restore(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_TRY(name, request.args().get<std::string>("name"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return restore_from_quarantine(*state, name);
}

// Connections, firewall and the signature mirror.

fw::Result<fw::Json> net_inspect(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return inspect_connections(*state);
}

fw::Result<fw::Json> fw_rules(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return firewall_rules(*state);
}

fw::Result<fw::Json> fw_set_rule(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    auto args = request.args();
    FW_TRY(name, args.get<std::string>("name"));
    FW_TRY(action, args.get<std::string>("action"));
    FW_TRY(port, args.opt<std::uint16_t>("port"));
    FW_CHECK(require(kSecuritySuiteGuard));
    return set_firewall_rule(*state, name, action, port);
}

fw::Result<fw::Json> av_update(fw::PageRequest& request) {
    FW_TRY(state, state_of<SecurityState>(request));
    FW_CHECK(require(kSecuritySuiteGuard));
    return update_signatures(*state);
}

constexpr Command kCommands[] = {
    {"av_quarantine", Runs::Main, av_quarantine},
    {"av_quarantine_delete", Runs::Main, av_quarantine_delete},
    {"av_quarantine_list", Runs::Main, av_quarantine_list},
    {"av_quarantine_restore", Runs::Main, av_quarantine_restore},
    {"av_scan", Runs::Main, av_scan},
    {"av_update", Runs::Main, av_update},
    {"download_check", Runs::Main, download_check},
    {"exclusion_add", Runs::Main, exclusion_add},
    {"exclusion_remove", Runs::Main, exclusion_remove},
    {"exclusions", Runs::Main, exclusions},
    {"fw_rules", Runs::Main, fw_rules},
    {"fw_set_rule", Runs::Main, fw_set_rule},
    {"history", Runs::Main, history},
    {"net_inspect", Runs::Main, net_inspect},
    {"rt_protect", Runs::Main, rt_protect},
    {"schedule", Runs::Main, schedule},
    {"schedule_add", Runs::Main, schedule_add},
    {"schedule_remove", Runs::Main, schedule_remove},
    {"shield_add", Runs::Main, shield_add},
    {"shield_folders", Runs::Main, shield_folders},
    {"shield_remove", Runs::Main, shield_remove},
    {"status", Runs::Main, status},
    {"usb_scan", Runs::Main, usb_scan},
};

}  // namespace

// No start-up code registers SecurityState, so the family manages nothing.
const Family& family() {
    static constexpr Family family{"security_suite", kCommands};
    return family;
}

}  // namespace kolva::security_suite
