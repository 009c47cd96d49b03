// Processes and their control through the real dispatcher in the system
// monitor's build, on processes that the test starts itself: a long command
// line listed whole, ending one or a tree, renice for real and a fake renice
// for its arguments, command lines in a new session, and the real wmctrl
// against this process's windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/system_text.hpp"
#include "fixture_tree.hpp"
#include "fw/handles.hpp"
#include "shell_host.hpp"
#include "system_monitor/processes.hpp"
#include "webview_harness.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using kolva::system_monitor::testing::FixtureTree;
using kolva::testing::ShellHost;

// A child of the test, with its output discarded so that a child left
// behind never holds the test's output open.
pid_t start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The stat fields of a live process, numbered from 1 as the kernel does.
std::vector<std::string> stat_fields(pid_t pid) {
    auto text = kolva::read_whole("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return {};
    std::vector<std::string> out{"", std::to_string(pid), "comm"};
    std::string_view after_name = std::string_view(*text).substr(text->rfind(')') + 1);
    for (auto f : kolva::kernel_fields(after_name)) out.emplace_back(f);
    return out;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto pid = kolva::parse_u32(entry.path().filename().string());
        if (!pid) continue;
        auto f = stat_fields(pid_t(*pid));
        if (f.size() > 4 && f[4] == std::to_string(parent)) out.push_back(pid_t(*pid));
    }
    return out;
}

bool exited(const fw::Fd& pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

int end_signal(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(ShellProcesses, ALongCommandLineIsListedWhole) {
    // Started before the monitor's state is made, which reads command lines;
    // it stops itself, so that it needs no child to wait on.
    const std::vector<std::string> line{"sh", "-c", "kill -STOP $$", "sh", std::string(120000, 'a'),
                                        std::string(120000, 'b')};
    pid_t child = start(line);
    ShellHost shell;
    auto listed = shell.call("sysmon_processes");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(listed) << listed.error();
    std::string joined;
    for (const auto& arg : line) joined += (joined.empty() ? "" : " ") + arg;
    auto& processes = (*listed)["processes"];
    auto it = std::find_if(processes.begin(), processes.end(), [&](const fw::Json& p) { return p["pid"] == child; });
    ASSERT_NE(it, processes.end());
    const std::string cmd = (*it)["cmd"];
    EXPECT_EQ(cmd.size(), joined.size());
    EXPECT_TRUE(cmd == joined);  // not printed: 240 kB
}

TEST(ShellProcessControl, EndsOneProcess) {
    ShellHost shell;
    pid_t child = start({"sleep", "300"});
    EXPECT_EQ(*shell.call("sysmon_kill", {{"pid", child}}), (fw::Json{{"asked", 1}, {"ended", 1}}));
    EXPECT_EQ(end_signal(child), SIGTERM);
}

TEST(ShellProcessControl, EndsATreeFromTheBottomUp) {
    ShellHost shell;
    // A shell with two children, one of which has a child of its own. The
    // tree ends from the bottom up, so each shell outlives its children: it
    // then becomes a sleep of its own, and the signal still finds it. (A
    // shell that ended with its child could be gone before its own signal.)
    pid_t top = start({"sh", "-c", "sleep 300 & sh -c 'sleep 300 & wait; exec sleep 300' & wait; exec sleep 300"});
    std::vector<pid_t> below;
    ASSERT_TRUE(fwtest::wait_until([&] {
        below = children_of(top);
        for (pid_t child : children_of(top)) {
            auto grandchildren = children_of(child);
            below.insert(below.end(), grandchildren.begin(), grandchildren.end());
        }
        return below.size() == 3 && std::all_of(below.begin(), below.end(), [](pid_t p) {
                   auto f = stat_fields(p);
                   return f.size() > 3 && f[3] == "S";  // started and waiting
               });
    }));
    std::vector<fw::Fd> pidfds;
    for (pid_t p : below) pidfds.emplace_back(int(syscall(SYS_pidfd_open, p, 0)));

    EXPECT_EQ(*shell.call("sysmon_kill", {{"pid", top}, {"tree", true}}), (fw::Json{{"asked", 4}, {"ended", 4}}));
    EXPECT_EQ(end_signal(top), SIGTERM);
    for (const auto& fd : pidfds) EXPECT_TRUE(exited(fd));
}

TEST(ShellProcessControl, ProtectedAndVanishedTargets) {
    ShellHost shell;
    for (std::uint32_t pid : {1u, 2u, 3u, 4u, std::uint32_t(getpid()), std::uint32_t(getppid())}) {
        for (bool tree : {false, true})
            EXPECT_EQ(shell.call("sysmon_kill", {{"pid", pid}, {"tree", tree}}).error(), "this process cannot be ended")
                << pid;
    }
    // No process has these ids: nothing is signalled, least of all every
    // process, which a cast of the largest to -1 would mean.
    for (std::uint32_t pid : {2147483647u, 2147483648u, 4294967295u})
        EXPECT_EQ(*shell.call("sysmon_kill", {{"pid", pid}, {"tree", nullptr}}), (fw::Json{{"asked", 1}, {"ended", 0}}));
}

TEST(ShellProcessControl, AReusedPidIsNeverSignalled) {
    pid_t child = start({"sleep", "300"});
    auto ticks = kolva::system_monitor::live_start_ticks(std::uint32_t(child));
    ASSERT_TRUE(ticks);
    // What the table read of an earlier process under the same pid.
    kolva::system_monitor::Process earlier{.pid = std::uint32_t(child)};
    earlier.start_ticks = *ticks - 1;
    EXPECT_FALSE(kolva::system_monitor::end_process(earlier));
    EXPECT_EQ(kolva::system_monitor::live_start_ticks(std::uint32_t(child)), ticks);  // still running

    earlier.start_ticks = *ticks;
    EXPECT_TRUE(kolva::system_monitor::end_process(earlier));
    EXPECT_EQ(end_signal(child), SIGTERM);
}

TEST(ShellProcessControl, ReniceForReal) {
    ShellHost shell;
    pid_t child = start({"sleep", "300"});
    EXPECT_EQ(*shell.call("sysmon_priority", {{"pid", child}, {"level", "low"}}), nullptr);
    EXPECT_EQ(stat_fields(child)[19], "15");
    // Back to 0 needs the right to raise priorities.
    auto back = shell.call("sysmon_priority", {{"pid", child}, {"level", "High"}});
    if (geteuid() == 0) {
        EXPECT_EQ(*back, nullptr);
        EXPECT_EQ(stat_fields(child)[19], "0");
    } else {
        EXPECT_EQ(back.error(), "could not change the priority (more rights needed)");
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Fake programs (or none) alone on PATH.
class ShellPrivatePath : public ::testing::Test {
protected:
    std::string log() const { return kolva::read_whole(bin_.folder().at("log")).value_or(""); }

    kolva::system_monitor::testing::FakePrograms bin_{kolva::system_monitor::testing::FakePrograms::Path::Alone};
    ShellHost shell_;
};

TEST_F(ShellPrivatePath, ReniceArguments) {
    // Only the shell's builtins: nothing else is on the PATH.
    bin_.program("renice", "d=${0%/*}\necho \"$*\" >> \"$d/log\"\ns=0\n[ -f \"$d/status\" ] && read s < \"$d/status\"\nexit $s\n");
    struct Case {
        std::uint32_t pid;
        std::string level;
        fw::Result<fw::Json> answer;
        std::string logged;  // "" when renice must not run
    };
    const std::string failed = "could not change the priority (more rights needed)";
    std::string parent = std::to_string(getppid());
    for (const auto& c : std::initializer_list<Case>{
             {std::uint32_t(getppid()), "above", nullptr, "-n -5 -p " + parent},  // the parent is not protected here
             {5, "high", nullptr, "-n -10 -p 5"},
             {77, "efficiency", nullptr, "-n 15 -p 77"},
             {77, "High", nullptr, "-n 0 -p 77"},
             {4, "low", fw::fail("not allowed"), ""},
             {0, "low", fw::fail("not allowed"), ""},
             {std::uint32_t(getpid()), "low", fw::fail("not allowed"), ""},
             {4294967295u, "low", fw::fail(failed), ""},
         }) {
        fs::remove(bin_.folder().at("log"));
        EXPECT_EQ(shell_.call("sysmon_priority", {{"pid", c.pid}, {"level", c.level}}), c.answer) << c.pid << c.level;
        EXPECT_EQ(log(), c.logged.empty() ? "" : c.logged + "\n") << c.pid << c.level;
    }
    bin_.folder().write("status", "1\n");
    EXPECT_EQ(shell_.call("sysmon_priority", {{"pid", 77}, {"level", "low"}}).error(), failed);
    fs::remove(bin_.folder().at("renice"));
    EXPECT_EQ(shell_.call("sysmon_priority", {{"pid", 77}, {"level", "low"}}).error(), failed);
}

TEST_F(ShellPrivatePath, WithoutWmctrlThereAreNoWindows) {
    EXPECT_EQ(*shell_.call("sysmon_app_windows"), (fw::Json{{"pids", fw::Json::array()}}));
    bin_.program("wmctrl", "printf '0x1 0 77 h a\\n0x2 0 77 h b\\n0x3 0 0 h c\\n'\n");
    EXPECT_EQ(*shell_.call("sysmon_app_windows"), (fw::Json{{"pids", {77}}}));
}

TEST_F(ShellPrivatePath, RunAnswersTheStartError) {
    EXPECT_EQ(shell_.call("sysmon_run", {{"cmd", "true"}}).error(), fw::os_error(ENOENT));  // no setsid
}

TEST(ShellRun, BlankAndNulCommands) {
    ShellHost shell;
    for (std::string blank : {"", "   ", "\t\n", "\u3000\u00a0"})
        EXPECT_EQ(shell.call("sysmon_run", {{"cmd", blank}}).error(), "empty") << blank;
    EXPECT_EQ(shell.call("sysmon_run", {{"cmd", std::string("echo a\0b", 8)}}).error(), fw::os_error(EINVAL));
}

TEST(ShellRun, TheTrimmedLineRunsInANewSessionWithoutWaiting) {
    FixtureTree dir;
    ShellHost shell;
    // The command waits for a file that the test makes only after the answer.
    std::string line = "cd '" + dir.root().string() +
                       "' && while [ ! -e go ]; do sleep 0.05; done; cat /proc/$$/cmdline > cmdline; "
                       "f=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$f\" > fds; "
                       "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader > session; echo > done";
    EXPECT_EQ(*shell.call("sysmon_run", {{"cmd", "  \t" + line + " \n"}}), nullptr);
    dir.write("go", "");
    ASSERT_TRUE(fwtest::wait_until([&] { return fs::exists(dir.at("done")); }));
    EXPECT_EQ(kolva::read_whole(dir.at("cmdline")), "sh" + std::string(1, '\0') + "-c" + std::string(1, '\0') + line +
                                                        std::string(1, '\0'));
    EXPECT_EQ(kolva::read_whole(dir.at("fds")), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(kolva::read_whole(dir.at("session")), "leader\n");
}

// The shell does not wait for the program, but it reaps it once it ends:
// no zombie is left behind.
TEST(ShellRun, TheEndedProgramIsReaped) {
    FixtureTree dir;
    ShellHost shell;
    EXPECT_EQ(*shell.call("sysmon_run", {{"cmd", "echo $$ > '" + dir.at("pid").string() + "'"}}), nullptr);
    std::optional<std::string> pid;
    ASSERT_TRUE(fwtest::wait_until([&] { return (pid = kolva::read_whole(dir.at("pid"))) && pid->ends_with('\n'); }));
    const fs::path proc = "/proc/" + std::to_string(std::stoi(*pid));
    EXPECT_TRUE(fwtest::wait_until([&] { return !fs::exists(proc); })) << proc << " was not reaped";
}

TEST(ShellAppWindows, ThisProcessOnceForTwoWindows) {
    ShellHost shell;
    for (const char* label : {"one", "two"}) {
        fw::WindowSpec spec;
        spec.label = label;
        spec.title = label;
        spec.page = fw::Page::local("blank.html");
        ASSERT_TRUE(shell.app().create_window(std::move(spec)));
    }
    const fw::Json self = getpid();
    fw::Json pids;
    EXPECT_TRUE(fwtest::wait_until([&] {
        pids = shell.call("sysmon_app_windows").value_or(fw::Json())["pids"];
        return pids.is_array() && std::count(pids.begin(), pids.end(), self) > 0;
    })) << pids.dump();
    EXPECT_EQ(std::count(pids.begin(), pids.end(), self), 1) << pids.dump();
}

}  // namespace
