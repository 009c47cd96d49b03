// The system monitor's reading commands through the real dispatcher in the
// system monitor's build: the snapshot and GPU samples against a fixture
// machine, the real machine against ps and /proc/meminfo, services and
// start-up entries with a fake systemctl and a private HOME.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "fixture_tree.hpp"
#include "fw/text.hpp"
#include "shell_host.hpp"
#include "system_monitor/monitor.hpp"
#include "webview_harness.hpp"

namespace fs = std::filesystem;

namespace {

using kolva::system_monitor::MonitorState;
using kolva::system_monitor::SystemRoot;
using kolva::system_monitor::testing::FixtureTree;
using kolva::testing::ShellHost;

void write_machine(const FixtureTree& t) {
    t.write("proc/stat", "cpu  10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0\nbtime 1700000000\n");
    t.write("proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
    t.write("proc/loadavg", "1.50 1.00 0.50 2/200 77\n");
    t.write("sys/class/net/eth0/statistics/rx_bytes", "1000\n");
    t.write("sys/class/net/eth0/statistics/tx_bytes", "1000\n");
    t.write("sys/class/drm/card0/device/vendor", "0x8086\n");
    t.write("etc/os-release", "NAME=Kolva Test\n");
    t.process({.pid = 7, .comm = "init", .ppid = 0});
}

// The monitor state of a fixture machine, registered before the setup hook's
// own, which then keeps it.
class FixtureMonitor : public ::testing::Test {
protected:
    static FixtureTree& make_machine(FixtureTree& t) {
        write_machine(t);
        return t;
    }
    FixtureTree machine_;
    std::shared_ptr<MonitorState> state_ =
        std::make_shared<MonitorState>(SystemRoot(make_machine(machine_).root()));
    ShellHost shell_{[state = state_](fw::App app) { app.manage(state); }};
};

TEST_F(FixtureMonitor, SnapshotsMeasureRatesBetweenCalls) {
    auto first = shell_.call("sysmon_snapshot");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["os"]["name"], "Kolva Test");
    EXPECT_EQ((*first)["memory"]["used"], 1048576);
    EXPECT_EQ((*first)["load"], (fw::Json{1.5, 1.0, 0.5}));
    EXPECT_EQ((*first)["processes"], 1);

    machine_.write("sys/class/net/eth0/statistics/rx_bytes", "1000001000\n");
    auto second = shell_.call("sysmon_snapshot");
    ASSERT_TRUE(second) << second.error();
    auto eth0 = (*second)["networks"][0];
    EXPECT_EQ(eth0["rx_total"], 1000001000);
    // A billion bytes over the time between the calls: at most a billion per millisecond.
    EXPECT_GT(eth0["rx_per_s"].get<std::uint64_t>(), 0u);
    EXPECT_LE(eth0["rx_per_s"].get<std::uint64_t>(), 1000000000000u);
    EXPECT_EQ(eth0["tx_per_s"], 0);
}

TEST_F(FixtureMonitor, APoisonedLockAnswersBusyButGpusStillAnswer) {
    // Whatever this machine has, the sampler sees no NVIDIA processor.
    std::optional<kolva::system_monitor::testing::FakePrograms> bin(std::in_place);
    bin->program("nvidia-smi", "exit 9\n");

    try {
        auto held = state_->data.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    for (const char* command : {"sysmon_snapshot", "sysmon_processes"})
        EXPECT_EQ(shell_.call(command).error(), "busy") << command;
    EXPECT_EQ(shell_.call("sysmon_kill", {{"pid", 999999}}).error(), "busy");

    // GPU samples never touch the monitor's data. The first answer is the
    // seed; the sampler then stores samples of the fixture machine.
    auto seed = shell_.call("sysmon_gpus");
    ASSERT_TRUE(seed) << seed.error();
    EXPECT_EQ(*seed, (fw::Json{{"gpus", fw::Json::array()}, {"procs", fw::Json::object()}}));
    fw::Json sample;
    EXPECT_TRUE(fwtest::wait_until(
        [&] {
            sample = shell_.call("sysmon_gpus").value_or(fw::Json());
            return sample.contains("t");
        },
        std::chrono::seconds(20)));
    bin.reset();
    ASSERT_EQ(sample["gpus"].size(), 1u) << sample.dump();
    EXPECT_EQ(sample["gpus"][0]["name"], "Intel Graphics");
}

// A machine of 900 processors, one core each, on which every table and
// file the monitor reads holds more than a mebibyte, the line that counts
// coming last; and a process whose command line holds 240 kB. Each is read
// whole.
TEST(ShellBigMachine, FilesAreReadWhole) {
    constexpr int kCpus = 900;
    FixtureTree t;
    std::string stat = "cpu  10 0 10 80 0 0 0 0\n", cpuinfo;
    const std::string flags(1200, 'f');
    for (int n = 0; n < kCpus; ++n) {
        stat += fmt::format("cpu{} 10 0 10 80 0 0 0 0\n", n);
        cpuinfo += fmt::format("processor\t: {}\nmodel name\t: Big CPU\nflags\t\t: {}\nphysical id\t: {}\n"
                               "core id\t\t: {}\ncpu MHz\t\t: 2000.000\n\n",
                               n, flags, n / 225, n % 225);
    }
    // The interrupt counts come before the boot time, one per interrupt line.
    stat += "intr 1" + std::string(1 << 20, ' ') + "0\nctxt 1\nbtime 1700000000\n";
    std::string passwd, mounts;
    for (int n = 0; passwd.size() <= 1 << 20; ++n) passwd += fmt::format("user{}:x:{}:100::/:/bin/sh\n", n, 100000 + n);
    passwd += "owner:x:4321:4321::/:/bin/sh\n";
    for (int n = 0; mounts.size() <= 1 << 20; ++n) mounts += fmt::format("tmpfs /run/user/{} tmpfs rw 0 0\n", n);
    mounts += "/dev/big0 / ext4 rw 0 0\n";
    std::string os_release;
    while (os_release.size() <= 1 << 20) os_release += "# a remark of the distribution\n";
    os_release += "NAME=\"Big OS\"\nVERSION_ID=9\n";
    const std::vector<std::string> long_line{"/usr/bin/long", std::string(100000, 'a'), std::string(100000, 'b'),
                                             std::string(40000, 'c')};

    t.write("proc/stat", stat);
    t.write("proc/cpuinfo", cpuinfo);
    t.write("etc/passwd", passwd);
    t.write("proc/mounts", mounts);
    t.write("etc/os-release", os_release);
    t.process({.pid = 7, .comm = "long", .uid = 4321, .cmdline = long_line});
    for (const auto& [file, text] : {std::pair{"stat", stat}, {"cpuinfo", cpuinfo}, {"passwd", passwd},
                                     {"mounts", mounts}, {"os-release", os_release}})
        ASSERT_GT(text.size(), 1u << 20) << file;

    auto state = std::make_shared<MonitorState>(SystemRoot(t.root()));
    ShellHost shell{[state](fw::App app) { app.manage(state); }};
    auto snapshot = shell.call("sysmon_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ((*snapshot)["cpu"]["physical"], kCpus);
    EXPECT_EQ((*snapshot)["cpu"]["logical"], kCpus);
    EXPECT_EQ((*snapshot)["os"]["boot"], 1700000000);
    EXPECT_EQ((*snapshot)["os"]["name"], "Big OS");
    ASSERT_EQ((*snapshot)["disks"].size(), 1u);
    EXPECT_EQ((*snapshot)["disks"][0]["name"], "/dev/big0");

    auto listed = shell.call("sysmon_processes");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ((*listed)["processes"].size(), 1u);
    const fw::Json& p = (*listed)["processes"][0];
    EXPECT_EQ(p["user"], "owner");
    const std::string cmd = p["cmd"], joined = fmt::format("{}", fmt::join(long_line, " "));
    EXPECT_EQ(cmd.size(), joined.size());
    EXPECT_TRUE(cmd == joined);  // not printed: 240 kB
}

TEST(ShellMonitor, ArgumentsAreReadBeforeTheWork) {
    ShellHost shell;
    EXPECT_EQ(shell.call("sysmon_kill").error(), "command sysmon_kill missing required key pid");
    EXPECT_TRUE(shell.call("sysmon_kill", {{"pid", -1}}).error().starts_with("invalid args `pid` for command `sysmon_kill`"));
    EXPECT_TRUE(shell.call("sysmon_kill", {{"pid", 4294967296}}).error().starts_with("invalid args `pid`"));
    EXPECT_TRUE(shell.call("sysmon_kill", {{"pid", 99999999}, {"tree", "yes"}}).error().starts_with("invalid args `tree`"));
    EXPECT_EQ(shell.call("sysmon_priority", {{"pid", 4}}).error(), "command sysmon_priority missing required key level");
    EXPECT_EQ(shell.call("sysmon_run").error(), "command sysmon_run missing required key cmd");
}

// ps's table of the machine: pid -> {ppid, real user}.
std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> ps_table() {
    auto out = kolva::capture({"ps", {"-eo", "pid=,ppid=,ruser:64="}, kolva::Stdio::Inherit, {}, std::chrono::seconds(10)});
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> table;
    if (!out) return table;
    for (auto line : kolva::split_lines(out->out)) {
        auto f = fw::split_space(line);
        if (f.size() == 3) table[*kolva::parse_u32(f[0])] = {*kolva::parse_u32(f[1]), std::string(f[2])};
    }
    return table;
}

TEST(ShellMonitor, ProcessesAgreeWithPs) {
    auto before = ps_table();
    ASSERT_FALSE(before.empty());
    ShellHost shell;  // the setup hook's own state, of the real machine
    auto listed = shell.call("sysmon_processes");
    ASSERT_TRUE(listed) << listed.error();
    auto after = ps_table();
    EXPECT_EQ((*listed)["self"], getpid());

    std::map<std::uint32_t, fw::Json> ours;
    for (const auto& p : (*listed)["processes"]) ours[p["pid"]] = p;
    std::size_t compared = 0;
    for (const auto& [pid, facts] : before) {
        if (!after.contains(pid) || after[pid] != facts) continue;  // ended or replaced meanwhile
        ASSERT_TRUE(ours.contains(pid)) << pid;
        const fw::Json& p = ours[pid];
        EXPECT_EQ(p["ppid"], facts.first ? fw::Json(facts.first) : fw::Json(nullptr)) << pid;
        // ps names users through NSS and prints the number where none has a
        // name; the monitor reads /etc/passwd and has no name then.
        if (p["user"].is_null()) {
            EXPECT_TRUE(kolva::parse_u32(facts.second)) << pid << " " << facts.second;
        } else {
            EXPECT_EQ(p["user"], facts.second) << pid;
        }
        ++compared;
    }
    EXPECT_GT(compared, 1u);
    // Whatever ps did not see was short-lived; it is never a thread of a process.
    for (const auto& [pid, p] : ours) {
        if (before.contains(pid) || after.contains(pid)) continue;
        auto status = kolva::read_whole("/proc/" + std::to_string(pid) + "/status");
        if (!status) continue;  // ended
        for (auto line : kolva::split_lines(*status)) {
            if (line.starts_with("Tgid:")) {
                EXPECT_EQ(kolva::kernel_fields(line)[1], std::to_string(pid));
            }
        }
    }
}

TEST(ShellMonitor, MemoryTotalsAreThoseOfProcMeminfo) {
    ShellHost shell;
    auto snapshot = shell.call("sysmon_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::map<std::string, std::uint64_t> kib;
    const std::string meminfo = kolva::read_whole("/proc/meminfo").value_or("");
    for (auto line : kolva::split_lines(meminfo)) {
        auto f = kolva::kernel_fields(line);
        if (f.size() >= 2) kib[std::string(f[0])] = *kolva::parse_u64(f[1]);
    }
    const fw::Json& memory = (*snapshot)["memory"];
    EXPECT_EQ(memory["total"], kib["MemTotal:"] * 1024);
    EXPECT_EQ(memory["swap_total"], kib["SwapTotal:"] * 1024);
    EXPECT_LE(memory["available"].get<std::uint64_t>(), memory["total"].get<std::uint64_t>());
    EXPECT_EQ(memory["used"].get<std::uint64_t>() + memory["available"].get<std::uint64_t>(),
              memory["total"].get<std::uint64_t>());
    EXPECT_EQ((*snapshot)["cpu"]["logical"], sysconf(_SC_NPROCESSORS_ONLN));
}

// A fake systemctl first on PATH and a private HOME.
class ShellListings : public ::testing::Test {
protected:
    void SetUp() override {
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.root().c_str(), 1);
    }
    void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }
    void systemctl(const std::string& output) {
        bin_.folder().write("rows.txt", output);
        bin_.program("systemctl", "echo \"$*\" > \"${0%/*}/args.txt\"\ncat \"${0%/*}/rows.txt\"\n");
    }

    kolva::system_monitor::testing::FakePrograms bin_;
    FixtureTree home_;
    std::string saved_home_;
    ShellHost shell_;
};

TEST_F(ShellListings, ServicesFromSystemctl) {
    systemctl("cron.service loaded active running Regular background program processing daemon\n"
              "short.service loaded active\n");
    auto services = shell_.call("sysmon_services");
    ASSERT_TRUE(services) << services.error();
    EXPECT_EQ(*services, (fw::Json{{"services",
                                    {{{"DisplayName", "Regular background program processing daemon"},
                                      {"Name", "cron.service"},
                                      {"StartType", "loaded"},
                                      {"Status", "active/running"}}}}}));
    EXPECT_EQ(*kolva::read_whole(bin_.folder().at("args.txt")),
              "list-units --type=service --all --no-legend --plain --no-pager\n");

    kolva::system_monitor::testing::FakePrograms nothing(kolva::system_monitor::testing::FakePrograms::Path::Alone);
    EXPECT_EQ(*shell_.call("sysmon_services"), (fw::Json{{"services", fw::Json::array()}}));
}

TEST_F(ShellListings, StartupEntriesOfHomeThenTheSystem) {
    home_.write(".config/autostart/clock.desktop", "[Desktop Entry]\nName=Clock\nExec=xclock\nHidden=true\n");
    auto answer = shell_.call("sysmon_startup");
    ASSERT_TRUE(answer) << answer.error();
    const fw::Json& entries = (*answer)["startup"];
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0], (fw::Json{{"Command", "xclock"},
                                    {"Enabled", false},
                                    {"Location", home_.root().string() + "/.config/autostart"},
                                    {"Name", "Clock"}}));
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i]["Location"], "/etc/xdg/autostart");
}

}  // namespace
