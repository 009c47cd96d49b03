// pty_shells through the real dispatcher in the terminal panel's build,
// against a list of shells of the test's own: the whole binary runs in a
// mount namespace of its own, entered before any thread exists, in which a
// fixture file lies over /etc/shells. That needs root; elsewhere the test
// skips and says why.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell_host.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    std::optional<kolva::testing::TempDir> temp;
    fs::path dir;
    std::string failure = "not entered yet";
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

class PrivateShells : public ::testing::Environment {
public:
    void SetUp() override {
        Fixture& f = fixture();
        f.dir = f.temp.emplace("kolva-pty-shells").path();
        for (const char* name : {"login", "tabbed", "nel"}) std::ofstream(f.dir / name) << "";
        // Lines wrapped in a tab, in vertical tabs and in next-line characters
        // (U+0085): all three are white space around a path.
        std::ofstream(f.dir / "shells") << "\t" << (f.dir / "tabbed").string() << "\t\n"
                                        << "\v" << (f.dir / "nel").string() << "\v\xC2\x85\n";
        setenv("SHELL", (f.dir / "login").c_str(), 1);
        if (geteuid() != 0) {
            f.failure = "needs root, running as uid " + std::to_string(geteuid());
        } else if (unshare(CLONE_NEWNS) != 0) {
            f.failure = std::string("unshare: ") + std::strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount((f.dir / "shells").c_str(), "/etc/shells", nullptr, MS_BIND, nullptr) != 0) {
            f.failure = std::string("mount: ") + std::strerror(errno);
        } else {
            f.failure.clear();
        }
    }
    void TearDown() override { fixture().temp.reset(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateShells);

fw::Json entry(const fs::path& path) {
    const std::string name = path.filename().string();
    return {{"id", name}, {"name", name}, {"path", path.string()}};
}

TEST(ShellTerminal, ShellsTrimmedOfUnicodeWhiteSpace) {
    const Fixture& f = fixture();
    if (!f.failure.empty()) GTEST_SKIP() << "no private mounts: " << f.failure;
    kolva::testing::ShellHost shell;
    auto answer = shell.call("pty_shells");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (fw::Json{{"shells", {entry(f.dir / "login"), entry(f.dir / "tabbed"), entry(f.dir / "nel")}}}));
}

}  // namespace
