// The security suite's command rows. Every command takes its state, then its
// arguments, then passes the family guard and (all but av_scan) takes the
// state's lock, which it holds to the end, file work and programs included.
#include "security_suite/family.hpp"
#include <algorithm>
#include <cstdlib>

#include "common/family.hpp"
#include "common/guards.hpp"
#include "security_suite/network.hpp"
#include "security_suite/quarantine.hpp"
#include "security_suite/scan.hpp"
#include "security_suite/state.hpp"

namespace kolva {
namespace security {

fw::Result<void> require_security_suite_app() { return require(kSecuritySuiteGuard); }

namespace {

using Records = fw::PoisonLock<SecurityRecords>::Guard;

fw::Result<std::shared_ptr<SecurityState>> state_of(const fw::PageRequest& request) {
    return request.app.state<SecurityState>("state", request.command);
}

// The guard, then the lock.
fw::Result<Records> enter(SecurityState& state) {
    FW_CHECK(require_security_suite_app());
    return state.records.lock();
}

// The commands without arguments: state, guard, lock, then `body`.
template <class Body>
fw::Result<fw::Json> locked(const fw::PageRequest& request, Body body) {
    FW_TRY(state, state_of(request));
    FW_TRY(records, enter(*state));
    return body(*records);
}

fw::Json hits_json(const std::vector<ScanHit>& hits) {
    fw::Json out = fw::Json::array();
    for (const auto& hit : hits) out.push_back({{"path", hit.path}, {"signature", kSignatureName}});
    return out;
}

// State and protection lists.

fw::Result<fw::Json> status(fw::PageRequest& request) {
    return locked(request, [](SecurityRecords& r) -> fw::Result<fw::Json> {
        return fw::Json{{"quarantine_count", std::uint64_t(r.quarantine.size())},
                        {"rt_dirs", r.rt_dirs},
                        {"rt_on", r.rt_on},
                        {"shield", r.shield}};
    });
}

fw::Result<fw::Json> rt_protect(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(on, request.args().get<bool>("on"));
    FW_TRY(records, enter(*state));
    records->rt_on = on;
    return fw::Json{{"dirs", records->rt_dirs}, {"on", on}};
}

fw::Result<fw::Json> shield_change(fw::PageRequest& request, bool add) {
    FW_TRY(state, state_of(request));
    FW_TRY(folder, request.args().get<std::string>("folder"));
    FW_TRY(records, enter(*state));
    auto& shield = records->shield;
    if (!add) std::erase(shield, folder);
    else if (std::ranges::find(shield, folder) == shield.end()) shield.push_back(folder);
    return fw::Json{{"folders", shield}};
}

fw::Result<fw::Json> shield_add(fw::PageRequest& request) { return shield_change(request, true); }
fw::Result<fw::Json> shield_remove(fw::PageRequest& request) { return shield_change(request, false); }

fw::Result<fw::Json> shield_folders(fw::PageRequest& request) {
    return locked(request, [](SecurityRecords& r) -> fw::Result<fw::Json> {
        return fw::Json{{"folders", r.shield}};
    });
}

// The commands that keep nothing: they echo what they were given.

fw::Result<fw::Json> empty_list(const fw::PageRequest& request, const char* key) {
    return locked(request, [key](SecurityRecords&) -> fw::Result<fw::Json> {
        return fw::Json{{key, fw::Json::array()}};
    });
}

fw::Result<fw::Json> echo(const fw::PageRequest& request, const char* arg, const char* key) {
    FW_TRY(state, state_of(request));
    FW_TRY(value, request.args().get<std::string>(arg));
    FW_TRY(records, enter(*state));
    return fw::Json{{key, value}};
}

fw::Result<fw::Json> schedule(fw::PageRequest& request) { return empty_list(request, "items"); }
fw::Result<fw::Json> exclusions(fw::PageRequest& request) { return empty_list(request, "paths"); }
fw::Result<fw::Json> history(fw::PageRequest& request) { return empty_list(request, "events"); }
fw::Result<fw::Json> schedule_remove(fw::PageRequest& request) { return echo(request, "id", "removed"); }
fw::Result<fw::Json> exclusion_add(fw::PageRequest& request) { return echo(request, "path", "added"); }
fw::Result<fw::Json> exclusion_remove(fw::PageRequest& request) { return echo(request, "path", "removed"); }

fw::Result<fw::Json> schedule_add(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    auto args = request.args();
    FW_TRY(mode, args.get<std::string>("mode"));
    FW_TRY(time, args.get<std::string>("time"));
    FW_TRY(records, enter(*state));
    return fw::Json{{"added", {{"mode", mode}, {"time", time}}}};
}

// Scanning.

fw::Result<fw::Json> av_scan(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    auto args = request.args();
    FW_TRY(mode, args.get<std::string>("mode"));
    FW_TRY(path, args.opt<std::string>("path"));
    // Reads no member of the state, so it takes no lock.
    FW_CHECK(require_security_suite_app());
    auto root = scan_root(mode, path, std::getenv("HOME"));
    if (!root) return fw::fail("unknown scan mode");
    std::uint64_t scanned = 0;
    std::vector<ScanHit> hits;
    scan_tree(*root, scanned, hits);
    return fw::Json{{"files", hits_json(hits)},
                    {"infected", std::uint64_t(hits.size())},
                    {"mode", mode},
                    {"root", *root},
                    {"scanned", scanned}};
}

fw::Result<fw::Json> usb_scan(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_TRY(records, enter(*state));
    FolderScan scan = scan_folder(path);
    return fw::Json{{"infected", hits_json(scan.infected)}, {"path", path}, {"scanned", scan.scanned}};
}

fw::Result<fw::Json> download_check(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_TRY(records, enter(*state));
    auto hit = detect_signature(path);
    return fw::Json{{"infected", hit.has_value()},
                    {"path", path},
                    {"signature", hit ? fw::Json(*hit) : fw::Json(nullptr)}};
}

// The quarantine.

fw::Result<fw::Json> av_quarantine(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_TRY(records, enter(*state));
    auto& quarantine = records->quarantine;
    FW_TRY(name, quarantine_file(quarantine, state->quarantine_folder, path));
    return fw::Json{{"original", path},
                    {"quarantined", name},
                    {"size", std::uint64_t(quarantine.at(name).data.size())}};
}

fw::Result<fw::Json> av_quarantine_list(fw::PageRequest& request) {
    return locked(request, [](SecurityRecords& r) -> fw::Result<fw::Json> {
        fw::Json items = fw::Json::array();
        for (const auto& item : quarantine_items(r.quarantine))
            items.push_back({{"name", item.name}, {"original", item.original}, {"size", item.size}});
        return fw::Json{{"items", items}};
    });
}

fw::Result<fw::Json> av_quarantine_delete(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(name, request.args().get<std::string>("name"));
    FW_TRY(records, enter(*state));
    FW_CHECK(delete_quarantined(records->quarantine, name));
    return fw::Json{{"deleted", name}};
}

fw::Result<fw::Json> av_quarantine_restore(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(name, request.args().get<std::string>("name"));
    FW_TRY(records, enter(*state));
    FW_TRY(to, restore_quarantined(records->quarantine, name));
    return fw::Json{{"restored", name}, {"to", to}};
}

// Connections, firewall and the signature mirror.

fw::Result<fw::Json> net_inspect(fw::PageRequest& request) {
    return locked(request, [](SecurityRecords&) -> fw::Result<fw::Json> {
        fw::Json rows = fw::Json::array();
        for (const auto& row : inspect_connections())
            rows.push_back({{"local", row.local}, {"pid", row.pid}, {"remote", row.remote}});
        return fw::Json{{"connections", rows}, {"engine", "ss"}};
    });
}

fw::Result<fw::Json> fw_rules(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    FW_TRY(records, enter(*state));
    fw::Json rules = fw::Json::array();
    for (const auto& rule : firewall_rules(state->ufw)) rules.push_back({{"rule", rule}});
    return fw::Json{{"engine", "ufw"}, {"rules", rules}};
}

fw::Result<fw::Json> fw_set_rule(fw::PageRequest& request) {
    FW_TRY(state, state_of(request));
    auto args = request.args();
    FW_TRY(name, args.get<std::string>("name"));
    FW_TRY(action, args.get<std::string>("action"));
    FW_TRY(port, args.opt<std::uint16_t>("port"));
    FW_TRY(records, enter(*state));
    set_firewall_rule(action, port, state->ufw);
    // The answer echoes what was asked, whatever ufw made of it.
    return fw::Json{{"action", normalised_action(action)}, {"engine", "ufw"}, {"set", name}};
}

fw::Result<fw::Json> av_update(fw::PageRequest& request) {
    return locked(request, [](SecurityRecords&) -> fw::Result<fw::Json> {
        auto report = probe_mirror(signature_mirror());
        return fw::Json{{"message", report.message}, {"mirror", report.mirror}, {"online", report.online}};
    });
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
}  // namespace security

namespace security_suite {

// No start-up code registers SecurityState, so the family manages nothing.
const Family& family() {
    static constexpr Family family{"security_suite", security::kCommands};
    return family;
}

}  // namespace security_suite

}  // namespace kolva
