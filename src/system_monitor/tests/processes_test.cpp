// The process table and its records against a fixture /proc, the kill list,
// the protected processes, priority levels and wmctrl's window list.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/system_text.hpp"
#include "fixture_tree.hpp"
#include "system_monitor/processes.hpp"

namespace {

using kolva::system_monitor::Protected;
using kolva::system_monitor::SystemInfo;
using kolva::system_monitor::SystemRoot;
using kolva::system_monitor::testing::FixtureTree;
using P = FixtureTree::Process;

const std::uint64_t kHz = std::uint64_t(sysconf(_SC_CLK_TCK));

void write_machine(const FixtureTree& t) {
    t.write("proc/stat", "cpu  1 0 1 8 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0\nbtime 1700000000\n");
    t.write("proc/uptime", "12345.67 999.00\n");
    t.write("etc/passwd",
            "root:x:0:0:root:/root:/bin/bash\n"
            "alice:x:1000:1000::/home/alice:/bin/sh\n"
            "again:x:1000:1000::/:/bin/sh\n"
            "empty:x::0::/:\n"
            "plus:x:+1001:1001::/:\n"
            "nogid:x:1002:-:::\n"
            "short:x:1003\n");
    t.process({.pid = 1, .comm = "systemd", .ppid = 0, .uid = 0, .cmdline = {"/sbin/init", "splash"},
               .exe = "/usr/lib/systemd/systemd"});
    t.process({.pid = 10, .comm = "gnome-shell-cal", .start_ticks = 2 * kHz, .uid = 1000,
               .exe = "/usr/libexec/gnome-shell-calendar-server", .read = 5000, .written = 100});
    t.process({.pid = 11, .comm = "gnome-shell-cal", .uid = 1001, .exe = "/usr/bin/other"});
    t.process({.pid = 12, .comm = "kworker/0:1-events", .state = 'I', .ppid = 2, .uid = 0});
    t.process({.pid = 13, .comm = "abcdefghijklmn", .state = 'R', .uid = 1002, .exe = "/x/abcdefghijklmnopq"});
    t.process({.pid = 14, .comm = "a (b) c", .state = 'Z', .uid = 1003});
    t.process({.pid = 15, .comm = "stopped", .state = 'T', .uid = 4242});
    t.process({.pid = 16, .comm = "disk", .state = 'D'});
    t.process({.pid = 17, .comm = "dead", .state = 'X'});
    t.process({.pid = 18, .comm = "traced", .state = 't'});
}

std::map<std::uint32_t, fw::Json> listed(SystemInfo& system) {
    std::map<std::uint32_t, fw::Json> out;
    fw::Json answer = kolva::system_monitor::list_processes(system, 999999);
    EXPECT_EQ(answer["self"], 999999);
    for (const auto& p : answer["processes"]) out[p["pid"]] = p;
    return out;
}

TEST(Processes, RecordsOfAFixtureTable) {
    FixtureTree t;
    write_machine(t);
    SystemInfo system{SystemRoot(t.root())};
    t.process({.pid = 10, .comm = "gnome-shell-cal", .start_ticks = 2 * kHz, .cpu_ticks = 50, .uid = 1000,
               .exe = "/usr/libexec/gnome-shell-calendar-server", .read = 3000, .written = 600});
    auto p = listed(system);
    ASSERT_EQ(p.size(), 10u);

    EXPECT_EQ(p[1], (fw::Json{{"cmd", "/sbin/init splash"},
                              {"cpu", 0.0},
                              {"exe", "/usr/lib/systemd/systemd"},
                              {"mem", 2 * sysconf(_SC_PAGESIZE)},
                              {"name", "systemd"},
                              {"pid", 1},
                              {"ppid", nullptr},
                              {"read", 0},
                              {"run", 12344},
                              {"start", 1700000001},
                              {"status", "sleeping"},
                              {"user", "root"},
                              {"vmem", 8192},
                              {"written", 0}}));
    // The short name cut at 15 bytes gives way to the executable's file name.
    EXPECT_EQ(p[10]["name"], "gnome-shell-calendar-server");
    EXPECT_EQ(p[11]["name"], "gnome-shell-cal");
    EXPECT_EQ(p[12]["name"], "kworker/0:1-events");
    EXPECT_EQ(p[13]["name"], "abcdefghijklmn");
    EXPECT_EQ(p[14]["name"], "a (b) c");
    EXPECT_EQ(p[10]["start"], 1700000002);
    EXPECT_EQ(p[10]["run"], 12343);
    EXPECT_TRUE(p[10]["cpu"].is_number());
    EXPECT_EQ(p[10]["read"], 0);  // the total went down
    EXPECT_EQ(p[10]["written"], 500);
    EXPECT_EQ(p[12]["exe"], nullptr);
    EXPECT_EQ(p[12]["cmd"], "");
    EXPECT_EQ(p[12]["ppid"], 2);

    std::map<std::uint32_t, std::string> status{{12, "sleeping"}, {13, "running"}, {14, "zombie"}, {15, "stopped"},
                                                {16, "other"},    {17, "dead"},    {18, "other"}};
    for (const auto& [pid, text] : status) EXPECT_EQ(p[pid]["status"], text) << pid;
    // The first passwd line of a uid names it; lines without a uid and gid name nobody.
    std::map<std::uint32_t, fw::Json> users{{10, "alice"}, {11, "plus"}, {13, nullptr}, {14, nullptr}, {15, nullptr}};
    for (const auto& [pid, user] : users) EXPECT_EQ(p[pid]["user"], user) << pid;
}

TEST(Processes, LaterProcessesAreReadOnlyForUsage) {
    FixtureTree t;
    write_machine(t);
    SystemInfo system{SystemRoot(t.root())};
    // A new process, and another one under an old pid (a later start).
    t.process({.pid = 50, .comm = "late", .uid = 1000, .cmdline = {"late", "-x"}, .exe = "/bin/late"});
    t.remove("proc/13");
    t.process({.pid = 13, .comm = "reused", .start_ticks = 999, .uid = 1000, .cmdline = {"reused"}});
    t.remove("proc/11");
    auto p = listed(system);
    EXPECT_FALSE(p.contains(11));
    for (std::uint32_t pid : {50u, 13u}) {
        EXPECT_EQ(p[pid]["cmd"], "") << pid;
        EXPECT_EQ(p[pid]["user"], nullptr) << pid;
    }
    EXPECT_EQ(p[50]["exe"], "/bin/late");  // read once for a process whose path is not known
    EXPECT_EQ(p[13]["name"], "reused");
    EXPECT_EQ(p[1]["cmd"], "/sbin/init splash");  // what set-up read stays
    EXPECT_EQ(p[10]["user"], "alice");

    system.refresh_processes(kolva::system_monitor::ProcessFields::Everything);
    EXPECT_EQ(listed(system)[50]["cmd"], "late -x");
}

TEST(Processes, KillListIsBreadthFirstAndNeverHoldsAProtectedProcess) {
    FixtureTree t;
    t.write("proc/stat", "btime 1\n");
    // 200 is the shell, 190 its parent; 100 the target with two children and
    // a grandchild; below it also the shell's parent, a low pid and, under the
    // shell's parent, the shell with a child of its own.
    for (auto [pid, ppid] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
             {3, 100}, {100, 1}, {101, 100}, {102, 100}, {103, 101}, {104, 102}, {190, 102}, {200, 190}, {201, 200},
             {300, 1}}) {
        t.process({.pid = pid, .comm = "p", .ppid = ppid});
    }
    SystemInfo system{SystemRoot(t.root())};
    Protected keep = kolva::system_monitor::protected_pids(system, 200);
    EXPECT_EQ(keep.parent, 190u);

    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(kolva::system_monitor::kill_list(system, 100, true, keep), (V{100, 101, 102, 103, 104}));
    EXPECT_EQ(kolva::system_monitor::kill_list(system, 100, false, keep), V{100});
    EXPECT_EQ(kolva::system_monitor::kill_list(system, 300, true, keep), V{300});
    EXPECT_EQ(kolva::system_monitor::kill_list(system, 4000000, true, keep), V{4000000});

    for (std::uint32_t pid : {0u, 1u, 2u, 3u, 4u, 190u, 200u}) EXPECT_TRUE(keep(pid)) << pid;
    for (std::uint32_t pid : {5u, 201u, 4294967295u}) EXPECT_FALSE(keep(pid)) << pid;
    // Refused before anything is signalled.
    for (std::uint32_t pid : {1u, 4u, 190u, 200u})
        EXPECT_EQ(kolva::system_monitor::kill_processes(system, 200, pid, true).error(), kolva::system_monitor::kCannotEnd) << pid;
    // Without its own entry the shell knows no parent.
    EXPECT_EQ(kolva::system_monitor::protected_pids(system, 555).parent, std::nullopt);
}

TEST(Processes, PriorityLevels) {
    struct Case {
        std::string_view level, nice;
    };
    for (const auto& c : std::initializer_list<Case>{{"low", "15"},
                                                     {"below", "5"},
                                                     {"above", "-5"},
                                                     {"high", "-10"},
                                                     {"efficiency", "15"},
                                                     {"High", "0"},
                                                     {"normal", "0"},
                                                     {"", "0"},
                                                     {"low ", "0"}}) {
        EXPECT_EQ(kolva::system_monitor::nice_value(c.level), c.nice) << c.level;
    }
}

TEST(Processes, AHungReniceIsAskedToEndAndCountsAsFailed) {
    kolva::system_monitor::testing::FakePrograms bin;
    bin.program("renice", "d=${0%/*}\ntrap 'echo TERM >> \"$d/log\"; kill $!; exit 0' TERM\nsleep 30 & wait $!\n");
    using namespace std::chrono_literals;
    EXPECT_EQ(kolva::system_monitor::set_priority(77, "low", 1, {500ms, 5s}).error(),
              "could not change the priority (more rights needed)");
    EXPECT_EQ(kolva::read_whole(bin.folder().at("log")), "TERM\n");  // SIGTERM, not SIGKILL
}

TEST(Processes, WindowPids) {
    auto pids = kolva::system_monitor::window_pids(
        "0x01e00003  0 1234   host Terminal\n"
        "0x01e00004  0 1234   host Terminal 2\n"
        "0x02000001 -1 0      host Desktop\n"
        "0x02000002  0 abc    host Odd\n"
        "0x02000003  0\n"
        "0x02000004  1 +42    host Plus\n"
        "0x02000005  1 5678   host Editor\n"
        "0x02000006\u3000\u30001\u00a09012\u2003host Wide\n");
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1234, 42, 5678, 9012}));
    EXPECT_EQ(kolva::system_monitor::window_pids(""), std::vector<std::uint32_t>{});
}

}  // namespace
