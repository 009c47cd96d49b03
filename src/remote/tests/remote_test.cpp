// The remote-desktop work: password rules, where the engine is found, what
// its output means, who could change the engine that pkexec runs as root, and
// how the engine, pkexec and systemctl are run (fakes on a private PATH).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "remote/remote.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;
namespace remote = kolva::remote;

using kolva::testing::TempDir;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Password, RulesCountCharactersAndBytesAndRefuseQuotes) {
    struct Case {
        std::string password;
        bool ok;
    };
    const std::string four_bytes = "\U0001F600";
    auto times = [](const std::string& part, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += part;
        return out;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"abcdefgh", true},
             {"abcdefg", false},
             {times(four_bytes, 8), true},                // 8 characters in 32 bytes
             {times("\u00e9", 7), false},                 // 14 bytes, but 7 characters
             {std::string(128, 'a'), true},
             {std::string(129, 'a'), false},
             {times(four_bytes, 32), true},               // 128 bytes
             {times(four_bytes, 32) + "a", false},
             {"long enough\"", false},
             {"long 'enough", false},
             {"  spaced  ", true},
         }) {
        auto checked = remote::check_password(c.password);
        EXPECT_EQ(bool(checked), c.ok) << c.password;
        if (!c.ok && !checked) {
            EXPECT_EQ(checked.error(), "bad password");
        }
    }
}

TEST(EngineSearch, CandidatesBesideTheShellThenOptThenUsrBin) {
    using List = std::vector<std::string>;
    const List fixed{"/opt/kolva-remote-desktop/kolvaremotedesktop", "/usr/bin/kolvaremotedesktop"};
    List beside{"/apps/kolva/engine/kolvaremotedesktop"};
    beside.insert(beside.end(), fixed.begin(), fixed.end());
    EXPECT_EQ(remote::engine_candidates("/apps/kolva/shell"), beside);
    EXPECT_EQ(remote::engine_candidates(std::nullopt), fixed);
    EXPECT_EQ(remote::engine_candidates("shell"), fixed);  // a path without a folder
}

TEST(EngineSearch, TheFirstRegularFileWinsLinksFollowed) {
    TempDir dir;
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    fs::create_directory(at("folder"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    write_file(at("file"), "");
    fs::create_symlink(at("file"), at("link"));
    write_file(at("later"), "");

    std::vector<std::string> candidates{at("missing"), at("folder"), at("dangling"), at("link"), at("later")};
    EXPECT_EQ(remote::find_remote_engine(candidates), at("link"));
    candidates.erase(candidates.begin() + 3);
    EXPECT_EQ(remote::find_remote_engine(candidates), at("later"));
    candidates.pop_back();
    EXPECT_EQ(remote::find_remote_engine(candidates), std::nullopt);
}

TEST(EngineInfo, TheFirstObjectLineWithInstalledAndIdForced) {
    struct Case {
        std::string output;
        Json info;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"engine 1.2 ready\r\n  {\"service\": true, \"id\": \"123 456\", \"port\": 21118}",
              {{"id", "123 456"}, {"installed", true}, {"port", 21118}, {"service", true}}},
             {R"({"service": false, "id": "123"})", {{"id", nullptr}, {"installed", true}, {"service", false}}},
             {R"({"service": "true", "id": "123"})", {{"id", nullptr}, {"installed", true}, {"service", "true"}}},
             {R"({"id": "123"})", {{"id", nullptr}, {"installed", true}}},
             {R"({"service": true})", {{"installed", true}, {"service", true}}},  // no id to pass on
             {R"({"installed": false, "service": true, "id": 7})", {{"id", 7}, {"installed", true}, {"service", true}}},
             {"{\"a\": 1}\n{\"b\": 2}", {{"a", 1}, {"id", nullptr}, {"installed", true}}},
             {"no json here", {{"id", nullptr}, {"installed", true}}},
             {"{not json", {{"id", nullptr}, {"installed", true}}},
             {"", {{"id", nullptr}, {"installed", true}}},
         }) {
        EXPECT_EQ(remote::parse_engine_info(c.output), c.info) << c.output;
    }
}

// ---- who can change the engine -------------------------------------------------

constexpr uid_t kNobody = 65534;
const std::string kUnsafe = "engine is not safe to run as administrator: ";
const std::string kChangeable = " can be changed without administrator rights";

std::string refusal(const fw::Result<void>& checked) { return checked ? "" : checked.error(); }

TEST(RootSafety, SystemProgramsReachedThroughLinksAreSafe) {
    // /bin/sh is a link to dash, and /bin itself often a link to usr/bin.
    EXPECT_TRUE(remote::check_root_safe("/bin/sh"));
    EXPECT_TRUE(remote::check_root_safe("/usr/bin/../bin/./sh"));
}

TEST(RootSafety, RefusesWhatOthersCanChangeOnTheWay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the files must belong to root";
    // /tmp is a sticky folder of root's: our own entries in it stand.
    TempDir top("kolva-rd-test", "/tmp");
    fs::permissions(top.path(), fs::perms(0755));

    struct Case {
        const char* what;
        std::function<void(const fs::path& c)> build;  // makes c/engine
        std::string refused;                           // the part named, relative to c; empty: safe
    };
    const auto folder = [](const fs::path& c, int mode, uid_t owner = 0) {
        fs::create_directory(c);
        fs::permissions(c, fs::perms(mode));
        ASSERT_EQ(chown(c.c_str(), owner, 0), 0);
    };
    const auto engine = [](const fs::path& path, int mode = 0755, uid_t owner = 0) {
        write_file(path, "#!/bin/sh\n", fs::perms(mode));
        ASSERT_EQ(chown(path.c_str(), owner, 0), 0);
    };
    const std::vector<Case> cases{
        {"root's file in root's folders", [&](auto& c) { folder(c, 0755); engine(c / "engine"); }, ""},
        {"a file the group can write", [&](auto& c) { folder(c, 0755); engine(c / "engine", 0775); }, "/engine"},
        {"a folder others can write", [&](auto& c) { folder(c, 0777); engine(c / "engine"); }, "."},
        {"a folder of another user", [&](auto& c) { folder(c, 0755, kNobody); engine(c / "engine"); }, "."},
        {"another user's file in a sticky folder",
         [&](auto& c) { folder(c, 01777); engine(c / "engine", 0755, kNobody); }, "."},
        {"root's file in a sticky folder", [&](auto& c) { folder(c, 01777); engine(c / "engine"); }, ""},
        {"a link to a system program", [&](auto& c) { folder(c, 0755); fs::create_symlink("/bin/sh", c / "engine"); },
         ""},
        {"a link in a folder others can write",
         [&](auto& c) { folder(c, 0777); fs::create_symlink("/bin/sh", c / "engine"); }, "."},
        {"a link into a folder others can write",
         [&](auto& c) {
             folder(c, 0755);
             folder(c / "open", 0777);
             engine(c / "open" / "real");
             fs::create_symlink("open/real", c / "engine");
         },
         "/open"},
        {"a link that climbs out and back",
         [&](auto& c) {
             folder(c, 0755);
             folder(c / "in", 0755);
             engine(c / "in" / "real");
             fs::create_symlink("in/../in/real", c / "engine");
         },
         ""},
    };
    int n = 0;
    for (const auto& test : cases) {
        const fs::path c = top.path() / std::to_string(n++);
        test.build(c);
        auto checked = remote::check_root_safe((c / "engine").string());
        if (test.refused.empty()) {
            EXPECT_TRUE(checked) << test.what << ": " << checked.error();
        } else {
            const auto part = test.refused == "." ? c.string() : c.string() + test.refused;
            EXPECT_EQ(refusal(checked), kUnsafe + part + kChangeable) << test.what;
        }
    }
}

TEST(RootSafety, AReadOnlyMountCannotBeChanged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    // As an AppImage mounts itself: a user's mount point in a sticky folder,
    // holding the user's files.
    TempDir top("kolva-rd-test", "/tmp");
    fs::permissions(top.path(), fs::perms(0755));
    const fs::path sticky = top.path() / "tmp", mounted = sticky / ".mount_kolva";
    fs::create_directories(mounted);
    fs::permissions(sticky, fs::perms(01777));
    ASSERT_EQ(chown(mounted.c_str(), kNobody, 0), 0);
    ASSERT_EQ(mount("kolva-test", mounted.c_str(), "tmpfs", 0, "mode=0755,uid=65534"), 0);
    fs::create_directories(mounted / "usr" / "bin" / "engine");
    const fs::path engine = mounted / "usr" / "bin" / "engine" / "kolvaremotedesktop";
    write_file(engine, "#!/bin/sh\n", fs::perms(0777));
    for (const auto& part : fs::recursive_directory_iterator(mounted))
        ASSERT_EQ(lchown(part.path().c_str(), kNobody, kNobody), 0);

    EXPECT_EQ(refusal(remote::check_root_safe(engine)), kUnsafe + mounted.string() + kChangeable);
    ASSERT_EQ(mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_TRUE(remote::check_root_safe(engine));
    umount(mounted.c_str());
}

// ---- running the programs --------------------------------------------------------

// Fake programs on a private PATH that record their arguments (one a line)
// in the record folder, with APPDIR last, and end with the given status.
struct Fakes {
    TempDir dir;
    fs::path bin = dir.path() / "bin", record = dir.path() / "record";
    std::string saved_path = std::getenv("PATH");

    Fakes() {
        fs::create_directories(bin);
        fs::create_directories(record);
        setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    ~Fakes() { setenv("PATH", saved_path.c_str(), 1); }

    // Writes the program `path`; it prints `output` (a printf format) when it is run.
    void program(const fs::path& path, int status, const std::string& output = "") {
        write_file(path,
                   "#!/bin/sh\n"
                   "{ printf '%s\\n' \"$@\"; printf 'APPDIR=%s\\n' \"${APPDIR-unset}\"; } >'" +
                       (record / path.filename()).string() + "'\nprintf '" + output + "'\nexit " +
                       std::to_string(status) + "\n",
                   fs::perms(0755));
    }
    void fake(const std::string& name, int status) { program(bin / name, status); }
    std::string recorded(const std::string& name) const { return read_file(record / name); }
    bool ran(const std::string& name) const { return fs::exists(record / name); }
};

TEST(Programs, TheServiceStartsThroughSystemctlAndAFailureIsOnlyLogged) {
    Fakes fakes;
    fakes.fake("systemctl", 5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(remote::start_remote_service());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "remote: systemctl exited with status 5\n");
    EXPECT_EQ(fakes.recorded("systemctl"), "--user\nstart\nkolva-remote-desktop.service\nAPPDIR=unset\n");
}

TEST(Programs, ThePasswordGoesToPkexecAsGivenAndNeverToTheLog) {
    Fakes fakes;
    fakes.fake("pkexec", 126);  // as when the authorisation is refused
    const std::vector<std::string> engine{"/bin/sh"};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(remote::set_remote_password("  open sesame  ", engine));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "remote: pkexec exited with status 126\n");
    EXPECT_EQ(fakes.recorded("pkexec"), "/bin/sh\n--password\n  open sesame  \nAPPDIR=unset\n");
}

TEST(Programs, SetPasswordChecksRulesThenEngineThenWhoCanChangeIt) {
    Fakes fakes;
    fakes.fake("pkexec", 0);
    TempDir dir;
    const std::string open = (dir.path() / "kolvaremotedesktop").string();
    write_file(open, "#!/bin/sh\n", fs::perms(0777));

    EXPECT_EQ(remote::set_remote_password("short", {}).error(), "bad password");
    EXPECT_EQ(remote::set_remote_password("long enough", {}).error(), "engine not installed");
    auto unsafe = remote::set_remote_password("long enough", std::vector{open});
    ASSERT_FALSE(unsafe);
    EXPECT_TRUE(unsafe.error().starts_with(kUnsafe)) << unsafe.error();
    EXPECT_FALSE(fakes.ran("pkexec"));
}

TEST(Programs, TheEngineRunsWithItsFolderAsAppdir) {
    Fakes fakes;
    TempDir dir;
    const fs::path engine = dir.path() / "kolvaremotedesktop";
    fakes.program(engine, 3, "  starting\\r\\n{\"service\": true, \"id\": \"42\"}\\n\\n");
    const std::vector<std::string> candidates{engine.string()};

    EXPECT_EQ(remote::remote_info(candidates), (Json{{"id", "42"}, {"installed", true}, {"service", true}}));
    EXPECT_EQ(fakes.recorded("kolvaremotedesktop"), "--kolva-info\nAPPDIR=" + dir.path().string() + "\n");
    EXPECT_TRUE(remote::new_remote_password(candidates));
    EXPECT_EQ(fakes.recorded("kolvaremotedesktop"), "--kolva-new-password\nAPPDIR=" + dir.path().string() + "\n");

    EXPECT_EQ(remote::remote_info({}), (Json{{"installed", false}}));
    EXPECT_EQ(remote::new_remote_password({}).error(), "engine not installed");
}

TEST(Programs, AProgramThatCannotStartAnswersTheSystemText) {
    Fakes fakes;
    setenv("PATH", fakes.bin.c_str(), 1);  // neither systemctl nor pkexec
    TempDir dir;
    const std::string engine = (dir.path() / "kolvaremotedesktop").string();
    write_file(engine, "#!/bin/sh\n", fs::perms(0644));  // not executable
    const std::vector<std::string> candidates{engine};

    const std::string missing = "No such file or directory (os error 2)";
    EXPECT_EQ(remote::start_remote_service().error(), missing);
    EXPECT_EQ(remote::set_remote_password("long enough", std::vector<std::string>{"/bin/sh"}).error(), missing);
    EXPECT_EQ(remote::remote_info(candidates).error(), "Permission denied (os error 13)");
    EXPECT_EQ(remote::new_remote_password(candidates).error(), "Permission denied (os error 13)");
}

}  // namespace
