// The optimizer's commands through the real dispatcher in the PC optimizer's
// build: no build registers its state, so the test does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pc_optimizer/optimizer.hpp"
#include "shell_host.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using kolva::pc_optimizer::OptimizerState;
using kolva::testing::ShellHost;

constexpr const char* kCommands[] = {"opt_clean", "opt_disk_usage", "opt_scan_junk", "opt_services", "opt_startup"};

TEST(ShellOptimizer, NoBuildRegistersTheState) {
    ShellHost shell;
    for (const char* command : kCommands) {
        EXPECT_EQ(shell.call(command).error(), "state not managed for field `state` on command `" +
                                                   std::string(command) +
                                                   "`. You must call `.manage()` before using this command");
    }
}

// The optimizer's environment pointed at temporary folders, with a fake
// systemctl first on PATH.
// The optimizer's folders and environment, made before the host starts
// (it is a member of the fixture derived from this).
class OptimizerPlaces : public ::testing::Test {
protected:
    OptimizerPlaces() {
        for (const char* folder : {"tmp", "home/.cache", "logs", "recycle", "bin", "home/.config/autostart"})
            fs::create_directories(root_ / folder);
        for (const char* name : {"TMPDIR", "HOME", "LOGS_DIR", "THUMBNAILS_DIR", "BROWSER_CACHE_DIR", "RECYCLE_BIN", "PATH"})
            saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("LOGS_DIR", (root_ / "logs").c_str(), 1);
        unsetenv("THUMBNAILS_DIR");
        unsetenv("BROWSER_CACHE_DIR");
        setenv("RECYCLE_BIN", (root_ / "recycle").c_str(), 1);
        setenv("PATH", ((root_ / "bin").string() + ":" + *saved_.back().second).c_str(), 1);
    }
    ~OptimizerPlaces() override {
        for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    void file(const std::string& path, const std::string& text) { std::ofstream(root_ / path) << text; }

    kolva::testing::TempDir dir_{"kolva-opt-shell"};
    const fs::path root_ = dir_.path();
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ShellOptimizerState : public OptimizerPlaces {
protected:
    std::shared_ptr<OptimizerState> state_ = std::make_shared<OptimizerState>();
    ShellHost shell_{[state = state_](fw::App app) { app.manage(state); }};
};

TEST_F(ShellOptimizerState, ScanThenCleanIntoTheRecycleFolder) {
    file("tmp/installer.deb", "12345678");
    file("logs/app.log", "log");
    fs::create_directories(root_ / "home/.cache/thumbnails");

    auto scan = shell_.call("opt_scan_junk");
    ASSERT_TRUE(scan) << scan.error();
    const fw::Json& junk = (*scan)["junk"];
    ASSERT_EQ(junk.size(), 3u) << junk.dump();
    EXPECT_EQ(junk[0], (fw::Json{{"name", (root_ / "tmp/installer.deb").string()}, {"size", 8}, {"type", "temp"}}));
    EXPECT_EQ(junk[1]["type"], "cache");
    EXPECT_EQ(junk[2]["type"], "log");

    auto clean = shell_.call("opt_clean");
    ASSERT_TRUE(clean) << clean.error();
    const fw::Json& cleaned = (*clean)["cleaned"];
    ASSERT_EQ(cleaned.size(), 3u) << cleaned.dump();
    EXPECT_EQ(cleaned[0], (fw::Json{{"moved_to", (root_ / "recycle").string() + "/installer.deb"},
                                    {"name", (root_ / "tmp/installer.deb").string()}}));
    EXPECT_TRUE(fs::exists(root_ / "recycle/installer.deb"));
    EXPECT_TRUE(fs::is_directory(root_ / "recycle/thumbnails"));
    EXPECT_EQ(*shell_.call("opt_scan_junk"), (fw::Json{{"junk", fw::Json::array()}}));

    unsetenv("RECYCLE_BIN");
    file("tmp/again", "x");
    EXPECT_EQ(*shell_.call("opt_clean"), (fw::Json{{"cleaned", fw::Json::array()}}));
    EXPECT_TRUE(fs::exists(root_ / "tmp/again"));
}

TEST_F(ShellOptimizerState, DiskUsageServicesAndStartup) {
    auto usage = shell_.call("opt_disk_usage");
    ASSERT_TRUE(usage) << usage.error();
    ASSERT_FALSE((*usage)["usage"].empty());
    for (const auto& item : (*usage)["usage"]) {
        EXPECT_EQ(item["type"], "directory");
        EXPECT_TRUE(fs::is_directory(item["name"].get<std::string>())) << item.dump();
    }

    file("bin/systemctl", "#!/bin/sh\necho 'ssh.service loaded active running OpenBSD Secure Shell server'\n");
    fs::permissions(root_ / "bin/systemctl", fs::perms(0755));
    EXPECT_EQ(*shell_.call("opt_services"), (fw::Json{{"services",
                                                       {{{"DisplayName", "OpenBSD Secure Shell server"},
                                                         {"Name", "ssh.service"},
                                                         {"StartType", "loaded"},
                                                         {"Status", "active/running"}}}}}));

    file("home/.config/autostart/notes.desktop", "Exec=notes --tray\n");
    auto startup = shell_.call("opt_startup");
    ASSERT_TRUE(startup) << startup.error();
    EXPECT_EQ((*startup)["startup"][0], (fw::Json{{"Command", "notes --tray"},
                                                  {"Enabled", true},
                                                  {"Location", (root_ / "home").string() + "/.config/autostart"},
                                                  {"Name", "notes"}}));
}

TEST_F(ShellOptimizerState, APoisonedLockAnswersBusy) {
    try {
        auto held = state_->lock.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    file("tmp/kept", "x");
    for (const char* command : kCommands) EXPECT_EQ(shell_.call(command).error(), "busy") << command;
    EXPECT_TRUE(fs::exists(root_ / "tmp/kept"));
}

}  // namespace
