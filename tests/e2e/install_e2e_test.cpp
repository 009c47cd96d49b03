// The shell as `cmake --install` lays it out (prefix /usr, under a DESTDIR of
// the test's own): what it installs, the installed shell answering its panel
// on https://app.kolva.io, and the page channel folders it refuses to start
// with. Runs inside tests/e2e/in-platform-namespace.sh and under a display.
#include "platform_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::kWait;

constexpr const char* kPanelPath = "/app/photogrammetry";
const std::string kBinary = std::string("usr/") + KOLVA_INSTALL_BINDIR + "/kolva-photogrammetry";
const std::string kFolder = std::string("usr/") + KOLVA_INSTALL_EXTDIR;
const std::string kModule = kFolder + "/fw-page-channel.so";

class InstallE2E : public e2e::PlatformTest {
protected:
    // Installs the build into `root`; false (with a failure) when that fails.
    static bool install(const kolva::testing::TempDir& root) {
        e2e::ShellProcess cmake(KOLVA_CMAKE_COMMAND, {"--install", KOLVA_BUILD_DIR, "--prefix", "/usr"},
                                {{"DESTDIR", root.path()}});
        auto status = cmake.wait_for_exit(kWait);
        bool done = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        if (!done) ADD_FAILURE() << "cmake --install failed:\n" << cmake.stderr_text();
        return done;
    }

    void start_shell(const kolva::testing::TempDir& root) {
        shell_.emplace(root.path().string() + "/" + kBinary, std::vector<std::string>{},
                       std::map<std::string, std::string>{{"KOLVA_SHARED_SIGNIN", "0"}});
    }
};

TEST_F(InstallE2E, InstallsTheShellAndItsPageChannelAloneAndTheInstalledShellAnswers) {
    kolva::testing::TempDir root("kolva-install-e2e");
    ASSERT_TRUE(install(root));
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root.path()).string());
    EXPECT_EQ(files, (std::set<std::string>{kBinary, kModule}));

    platform_->page(kPanelPath, "<!doctype html><meta charset=utf-8><script>" + std::string(e2e::kPageHelpers) + R"JS(
(async () => report('panel', {gate: await call('kolva_gate_show'), name: await call('plugin:app|name')}))();
</script>)JS");
    start_shell(root);
    EXPECT_EQ(wait_for_report("panel"), json::parse(R"({"gate": {"ok": null}, "name": {"ok": "Kolva-photogrammetry"}})"));
}

TEST_F(InstallE2E, RefusesToStartWithAPageChannelFolderAnotherAccountCouldChange) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody) << "no account nobody";
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> spoil;
        std::string reason;  // after the root folder
    };
    const Case cases[] = {
        {"a module of another account",
         [&](const std::string& root) { ASSERT_EQ(::chown((root + "/" + kModule).c_str(), nobody->pw_uid, -1), 0); },
         "/" + kModule + " is owned by uid " + std::to_string(nobody->pw_uid)},
        {"a module that group may write",
         [](const std::string& root) { fs::permissions(root + "/" + kModule, fs::perms::group_write, fs::perm_options::add); },
         "/" + kModule + " is writable by group or others"},
        {"a module planted beside ours",
         [](const std::string& root) { std::ofstream(root + "/" + kFolder + "/planted.so") << "planted"; },
         "/" + kFolder + "/planted.so is an unexpected entry"},
        {"a folder above that others may write",
         [](const std::string& root) { fs::permissions(root + "/usr", fs::perms::others_write, fs::perm_options::add); },
         "/usr is writable by group or others"},
        // An installed shell never falls back to the build tree's folder.
        {"no folder", [](const std::string& root) { fs::remove_all(root + "/" + kFolder); },
         "/" + kFolder + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kolva::testing::TempDir root("kolva-install-e2e");
        ASSERT_TRUE(install(root));
        c.spoil(root.path());
        start_shell(root);
        auto status = shell_->wait_for_exit(kWait);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
        std::string line = "error while running kolva desktop shell: cannot use the page channel folder " +
                           root.path().string() + "/" + kFolder + ": " + root.path().string() + c.reason + "\n";
        EXPECT_NE(shell_->stderr_text().find(line), std::string::npos) << shell_->stderr_text();
        shell_.reset();
    }
    EXPECT_TRUE(platform_->requests().empty());
}

}  // namespace
