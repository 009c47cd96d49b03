// The remote-desktop commands through the real dispatcher in the panel's own
// build, with a fake engine where the shell looks for it and fake systemctl
// and pkexec on a private PATH. Each test process gets a private mount
// namespace: an empty tmpfs over this executable's folder (where the engine
// is looked for first) and over /opt, so that tests never see a real engine
// nor one another's.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <iterator>
#include <thread>

#include "shell_host.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using namespace std::chrono_literals;

fs::path g_home;    // this executable's folder, a private tmpfs
fs::path g_record;  // what the fakes recorded

const fs::path kOptEngine = "/opt/kolva-remote-desktop/kolvaremotedesktop";
constexpr char kNeedsRoot[] = "needs root: a private mount namespace over the engine's folders";

class PrivateMounts : public ::testing::Environment {
public:
    void SetUp() override {
        if (geteuid() != 0) return;  // every test skips
        // Before any thread exists, so that every thread of the shell and
        // every program it starts shares the namespace.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        g_home = fs::read_symlink("/proc/self/exe").parent_path();
        for (const fs::path& over : {g_home, fs::path("/opt")})
            ASSERT_EQ(mount("kolva-test", over.c_str(), "tmpfs", 0, "mode=0755"), 0) << over;
        if (fs::exists("/usr/bin/kolvaremotedesktop")) {  // not a regular file here
            ASSERT_EQ(mount("/dev/null", "/usr/bin/kolvaremotedesktop", nullptr, MS_BIND, nullptr), 0);
        }

        g_record = g_home / "record";
        fs::create_directories(g_record);
        fs::create_directories(g_home / "bin");
        fake(g_home / "bin" / "systemctl", "exit 5\n");  // as for a unit that does not exist
        fake(g_home / "bin" / "pkexec", "exit 126\n");   // as for a refused authorisation
        setenv("PATH", (g_home.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);
        setenv("KOLVA_SHARED_SIGNIN", "0", 1);
    }

    // A program that records its arguments, one a line, and APPDIR, then runs `rest`.
    static void fake(const fs::path& path, const std::string& rest, fs::perms mode = fs::perms(0755)) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\n' \"$@\"; printf 'APPDIR=%s\\n' \"${APPDIR-unset}\"; } >'"
                            << (g_record / path.filename()).string() << "'\n"
                            << rest;
        fs::permissions(path, mode);
    }
};

[[maybe_unused]] const auto* const g_mounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// Without the namespace every test skips.
struct RemoteCommands : ::testing::Test {
    void SetUp() override {
        if (g_home.empty()) GTEST_SKIP() << kNeedsRoot;
    }
};

const fs::path& beside() {
    static const fs::path path = g_home / "engine" / "kolvaremotedesktop";
    return path;
}

std::string recorded(const std::string& name) {
    std::ifstream in(g_record / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(RemoteCommands, StartRunsTheUserServiceAndAnswersNullWhateverItsStatus) {
    kolva::testing::ShellHost shell;
    EXPECT_EQ(shell.call("kolva_rd_start"), Json(nullptr));
    EXPECT_EQ(recorded("systemctl"), "--user\nstart\nkolva-remote-desktop.service\nAPPDIR=unset\n");
}

TEST_F(RemoteCommands, InfoWithoutEngineWithAndWithoutService) {
    kolva::testing::ShellHost shell;
    EXPECT_EQ(shell.call("kolva_rd_info"), (Json{{"installed", false}}));

    PrivateMounts::fake(beside(), "echo 'engine 3.1'; echo '{\"service\": true, \"id\": \"812 554\", \"port\": 21118}'\n");
    EXPECT_EQ(shell.call("kolva_rd_info"),
              (Json{{"id", "812 554"}, {"installed", true}, {"port", 21118}, {"service", true}}));
    EXPECT_EQ(recorded("kolvaremotedesktop"), "--kolva-info\nAPPDIR=" + beside().parent_path().string() + "\n");

    PrivateMounts::fake(beside(), "echo '{\"service\": false, \"id\": \"812 554\"}'\n");
    EXPECT_EQ(shell.call("kolva_rd_info"), (Json{{"id", nullptr}, {"installed", true}, {"service", false}}));
}

// An info line nested deeper than a request may be is no JSON: the answer is
// that of an empty object, and the shell goes on answering. One as deep as
// a request may be passes whole.
TEST_F(RemoteCommands, InfoNestedDeeperThanARequestIsNoObject) {
    kolva::testing::ShellHost shell;
    const fs::path line = g_home / "info-line";
    PrivateMounts::fake(beside(), "cat '" + line.string() + "'\n");
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

    std::ofstream(line) << R"({"service": true, "id": "812 554", "deep": )" << nested(100000) << "}\n";
    EXPECT_EQ(shell.call("kolva_rd_info"), (Json{{"id", nullptr}, {"installed", true}}));
    EXPECT_EQ(shell.call("kolva_rd_new_password"), Json(nullptr));

    std::ofstream(line) << R"({"service": true, "id": "812 554", "deep": )" << nested(255) << "}\n";
    auto whole = shell.call("kolva_rd_info");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ((*whole)["id"], "812 554");
    EXPECT_EQ((*whole)["deep"], Json::parse(nested(255)));
}

// The engine's output and its info line stand in Unicode white space, which
// is trimmed from the whole output and from the start of the object's line;
// white space after the object in a line of its own is not JSON's.
TEST_F(RemoteCommands, InfoLinesInUnicodeWhiteSpace) {
    kolva::testing::ShellHost shell;
    const fs::path output = g_home / "info-output";
    PrivateMounts::fake(beside(), "cat '" + output.string() + "'\n");
    const Json object{{"a", 5}, {"id", nullptr}, {"installed", true}};
    const Json fallback{{"id", nullptr}, {"installed", true}};
    struct Case {
        std::string printed;
        Json info;
    };
    const Case cases[] = {
        {"\u00a0{\"a\":5}", object},
        {"\u3000\u2003{\"a\":5}\u2028", object},
        {"engine 3.1\n\u00a0{\"a\":5}\nafter", object},
        {"engine 3.1\n\u00a0{\"a\":5}\u3000\nafter", fallback},
        {"engine 3.1\r\n\u3000\u2003{\"a\":5}\r\n", object},
        {"\t\u2029{\"a\":5}\xc2\x85\n", object},
        {"\u200b{\"a\":5}", fallback},  // a zero-width space is no white space
    };
    for (const auto& c : cases) {
        std::ofstream(output, std::ios::binary) << c.printed;
        EXPECT_EQ(shell.call("kolva_rd_info"), c.info) << c.printed;
    }
}

TEST_F(RemoteCommands, NewPasswordRunsTheEngine) {
    kolva::testing::ShellHost shell;
    EXPECT_EQ(shell.call("kolva_rd_new_password").error(), "engine not installed");
    PrivateMounts::fake(beside(), "echo 'new password: kept by the engine'\n");
    EXPECT_EQ(shell.call("kolva_rd_new_password"), Json(nullptr));
    EXPECT_EQ(recorded("kolvaremotedesktop"), "--kolva-new-password\nAPPDIR=" + beside().parent_path().string() + "\n");
}

TEST_F(RemoteCommands, SetPasswordReadsItsArgumentThenTheRulesThenTheEngine) {
    kolva::testing::ShellHost shell;
    const std::string command = "kolva_rd_set_password";
    EXPECT_EQ(shell.call(command).error(), "command kolva_rd_set_password missing required key password");
    auto mistyped = shell.call(command, {{"password", 12345678}});
    ASSERT_FALSE(mistyped);
    EXPECT_TRUE(mistyped.error().starts_with("invalid args `password` for command `kolva_rd_set_password`: "))
        << mistyped.error();
    // The rules come before the engine search: no engine is installed yet.
    for (const auto& bad : std::vector<std::string>{"seven77", "with \"quotes\"", "it's mine", std::string(129, 'a')})
        EXPECT_EQ(shell.call(command, {{"password", bad}}).error(), "bad password") << bad;
    EXPECT_EQ(shell.call(command, {{"password", "long enough"}}).error(), "engine not installed");

    PrivateMounts::fake(kOptEngine, "");
    EXPECT_EQ(shell.call(command, {{"password", " open sesame "}}), Json(nullptr));
    EXPECT_EQ(recorded("pkexec"), kOptEngine.string() + "\n--password\n open sesame \nAPPDIR=unset\n");

    // The engine beside the shell comes first; one that others can change
    // never reaches pkexec.
    fs::remove(g_record / "pkexec");
    PrivateMounts::fake(beside(), "", fs::perms(0777));
    EXPECT_EQ(shell.call(command, {{"password", "long enough"}}).error(),
              "engine is not safe to run as administrator: " + beside().string() +
                  " can be changed without administrator rights");
    EXPECT_FALSE(fs::exists(g_record / "pkexec"));
}

TEST_F(RemoteCommands, SlowEnginesLeaveTheTaskWorkersFree) {
    kolva::testing::ShellHost shell;
    // Each run notes that it started, then waits until it is let go.
    const fs::path started = g_home / "started", go = g_home / "go";
    PrivateMounts::fake(beside(), "echo x >>'" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                                      "' ]; do sleep 0.05; done\necho '{}'\n");
    constexpr int kSlow = 4;  // as many as there are task workers
    std::vector<fw::Result<Json>> answers(kSlow);
    struct Calls {
        std::vector<std::thread> threads;
        fs::path go;
        void finish() {  // lets the engines go and waits for the answers
            std::ofstream(go.string()) << "";
            for (auto& call : threads)
                if (call.joinable()) call.join();
        }
        ~Calls() { finish(); }
    } calls{{}, go};
    for (int i = 0; i < kSlow; ++i) calls.threads.emplace_back([&, i] { answers[i] = shell.call("kolva_rd_info"); });
    auto running = [&] {
        std::ifstream in(started);
        return int(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    for (int tries = 0; running() < kSlow && tries < 600; ++tries) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(running(), kSlow);

    // A task of another family is still answered while all four wait.
    EXPECT_EQ(shell.call("kolva_signin_forget", Json::object(), {}, {}, 20s), Json(false));
    calls.finish();
    for (const auto& answer : answers) EXPECT_EQ(answer, (Json{{"id", nullptr}, {"installed", true}}));
}

}  // namespace
