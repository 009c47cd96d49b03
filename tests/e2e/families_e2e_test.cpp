// What the photogrammetry build answers for the utility families, through
// the real shell binary and a panel page on the platform: their state is not
// registered (missing-state text), their guard refuses (after the arguments
// have been read), or no permission reaches them at all (security suite and
// optimizer).
#include "platform_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using e2e::kWait;

std::string missing_state(const std::string& command) {
    return "state not managed for field `state` on command `" + command +
           "`. You must call `.manage()` before using this command";
}
std::string acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }
std::string missing_key(const std::string& command, const std::string& key) {
    return "command " + command + " missing required key " + key;
}

const std::string kMonitor = "system monitor commands are only available in the System Monitor app";
const std::string kFiles = "file commands are only available in the File Manager app";
const std::string kTerminal = "terminal commands are only available in the Terminal app";
const std::string kRemote = "not the remote-desktop app";

struct Case {
    std::string command;
    json args;
    std::string error;
};

std::vector<Case> cases() {
    std::vector<Case> out = {
        {"sysmon_app_windows", json::object(), kMonitor},
        {"sysmon_gpus", json::object(), missing_state("sysmon_gpus")},
        {"sysmon_kill", {{"pid", 1}}, missing_state("sysmon_kill")},
        {"sysmon_priority", {{"pid", 1}, {"level", "low"}}, kMonitor},
        {"sysmon_priority", {{"pid", 1}}, missing_key("sysmon_priority", "level")},
        {"sysmon_processes", json::object(), missing_state("sysmon_processes")},
        {"sysmon_run", {{"cmd", "true"}}, kMonitor},
        {"sysmon_services", json::object(), kMonitor},
        {"sysmon_snapshot", json::object(), missing_state("sysmon_snapshot")},
        {"sysmon_startup", json::object(), kMonitor},
        {"fm_roots", json::object(), kFiles},
        {"fm_list", {{"path", "/"}}, kFiles},
        {"fm_list", json::object(), missing_key("fm_list", "path")},
        {"fm_search", {{"root", "/"}, {"query", "x"}}, kFiles},
        {"fm_preview", {{"path", "/"}}, kFiles},
        {"fm_props", {{"path", "/"}}, kFiles},
        {"fm_new_file", {{"path", "/tmp/x"}}, kFiles},
        {"fm_mkdir", {{"path", "/tmp/x"}}, kFiles},
        {"fm_rename", {{"path", "/tmp/x"}, {"name", "y"}}, kFiles},
        {"fm_copy", {{"sources", {"/tmp/x"}}, {"dest", "/tmp"}}, kFiles},
        {"fm_move", {{"sources", {"/tmp/x"}}, {"dest", "/tmp"}}, kFiles},
        {"fm_trash", {{"paths", {"/tmp/x"}}}, kFiles},
        {"fm_open", {{"path", "/tmp/x"}}, kFiles},
        // Arguments are read before the guard: each command's first key, and wrong types.
        {"fm_search", {{"query", "x"}}, missing_key("fm_search", "root")},
        {"fm_search", {{"root", "/"}}, missing_key("fm_search", "query")},
        {"fm_search", {{"root", "/"}, {"query", "x"}, {"limit", -1}},
         "invalid args `limit` for command `fm_search`: invalid value: integer `-1`, expected u64"},
        {"fm_search", {{"root", "/"}, {"query", "x"}, {"limit", 1.5}},
         "invalid args `limit` for command `fm_search`: invalid type: floating point `1.5`, expected u64"},
        {"fm_preview", json::object(), missing_key("fm_preview", "path")},
        {"fm_props", json::object(), missing_key("fm_props", "path")},
        {"fm_new_file", {{"path", 5}}, "invalid args `path` for command `fm_new_file`: invalid type: integer `5`, expected a string"},
        {"fm_mkdir", json::object(), missing_key("fm_mkdir", "path")},
        {"fm_rename", {{"path", "/tmp/x"}}, missing_key("fm_rename", "name")},
        {"fm_copy", {{"dest", "/tmp"}}, missing_key("fm_copy", "sources")},
        {"fm_copy", {{"sources", "/tmp/x"}, {"dest", "/tmp"}},
         "invalid args `sources` for command `fm_copy`: invalid type: string \"/tmp/x\", expected a sequence"},
        {"fm_move", {{"sources", {"/tmp/x"}}}, missing_key("fm_move", "dest")},
        {"fm_trash", json::object(), missing_key("fm_trash", "paths")},
        {"fm_open", json::object(), missing_key("fm_open", "path")},
        {"pty_shells", json::object(), kTerminal},
        {"pty_spawn", json::object(), missing_state("pty_spawn")},
        {"pty_write", {{"id", 1}, {"data", "x"}}, missing_state("pty_write")},
        {"pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}}, missing_state("pty_resize")},
        {"pty_kill", {{"id", 1}}, missing_state("pty_kill")},
        {"kolva_rd_start", json::object(), kRemote},
        {"kolva_rd_new_password", json::object(), kRemote},
        {"kolva_rd_info", json::object(), kRemote},
        {"kolva_rd_set_password", {{"password", "x"}}, kRemote},
        {"kolva_rd_set_password", json::object(), missing_key("kolva_rd_set_password", "password")},
    };
    for (const char* command : {"opt_clean", "opt_disk_usage", "opt_scan_junk", "opt_services", "opt_startup"})
        out.push_back({command, json::object(), acl(command)});
    for (const char* command :
         {"av_quarantine", "av_quarantine_delete", "av_quarantine_list", "av_quarantine_restore", "av_scan",
          "av_update", "download_check", "exclusion_add", "exclusion_remove", "exclusions", "fw_rules", "fw_set_rule",
          "history", "net_inspect", "rt_protect", "schedule", "schedule_add", "schedule_remove", "shield_add",
          "shield_folders", "shield_remove", "status", "usb_scan"})
        out.push_back({command, json::object(), acl(command)});
    return out;
}

class FamiliesE2E : public e2e::PlatformTest {};

TEST_F(FamiliesE2E, ThePhotogrammetryBuildRefusesTheUtilityFamiliesWithTheirTexts) {
    json calls = json::array();
    for (const Case& c : cases()) calls.push_back({c.command, c.args});
    platform_->page("/app/photogrammetry",
                    "<!doctype html><meta charset=utf-8><title>panel</title><script>" + std::string(e2e::kPageHelpers) +
                        "(async () => { const answers = [];"
                        " for (const [cmd, args] of " + calls.dump() + ") answers.push(await call(cmd, args));"
                        " report('answers', answers); })();</script>");
    shell_.emplace(KOLVA_SHELL_BINARY, std::vector<std::string>{},
                   std::map<std::string, std::string>{{"KOLVA_SHARED_SIGNIN", "0"}});

    json answers = wait_for_report("answers");
    ASSERT_TRUE(answers.is_array()) << shell_->stderr_text();
    const auto expected = cases();
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(answers[i], json({{"err", expected[i].error}})) << expected[i].command << " " << expected[i].args;
}

}  // namespace
