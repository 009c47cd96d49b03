// The snapshot against fixture trees of /proc, /sys, /dev and /etc.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "fixture_tree.hpp"
#include "system_monitor/monitor.hpp"

namespace {

using kolva::system_monitor::Interface;
using kolva::system_monitor::MonitorData;
using kolva::system_monitor::SystemRoot;
using kolva::system_monitor::testing::FixtureTree;

// A small machine: two CPUs, three disks, a handful of interfaces, two
// hardware monitors, Debian's release files and two processes.
void write_machine(const FixtureTree& t) {
    // Baseline tick counts, 1000 for the machine and 500 for each CPU, a fifth of them busy. Usage
    // comes from the difference to a later reading, so these numbers matter only as the starting
    // point.
    t.write("proc/stat",
            "cpu  100 0 100 800 0 0 0 0 0 0\n"
            "cpu0 50 0 50 400 0 0 0 0 0 0\n"
            "cpu1 50 0 50 400 0 0 0 0 0 0\n"
            "intr 1 2 3\n"
            "btime 1700000000\n");
    t.write("proc/cpuinfo",
            "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 2000.500\nphysical id\t: 0\ncore id\t\t: 0\n\n"
            "processor\t: 1\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 3000.000\nphysical id\t: 0\ncore id\t\t: 1\n\n");
    // In kHz, and it wins over cpuinfo: cpu1 reports 3500 instead of 3000. cpu0 has no such file
    // and falls back to its 2000.500, cut to 2000.
    t.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "3500000\n");
    t.write("proc/meminfo",
            "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     400 kB\n"
            "SwapTotal:        100 kB\nSwapFree:          25 kB\n");
    t.write("proc/loadavg", "0.52 0.58 0.59 1/100 1234\n");
    t.write("proc/uptime", "12345.67 999.00\n");
    // Only the three /dev lines become disks; proc and the tmpfs are left out. The \040 is the
    // kernel's octal escape for a space in a mount point and has to be decoded before the folder
    // can be found.
    t.write("proc/mounts",
            "proc /proc proc rw 0 0\n"
            "/dev/vdx1 / ext4 rw,relatime 0 0\n"
            "tmpfs /run tmpfs rw 0 0\n"
            "/dev/mapper/vg-data /mnt/data\\040space xfs rw 0 0\n"
            "/dev/sdz9 /gone vfat rw 0 0\n");
    t.folder("mnt/data space");
    t.write("dev/vdx1", "");
    t.write("dev/dm-0", "");
    t.link("../dm-0", "dev/mapper/vg-data");
    // The usb- prefix of a by-id link that resolves to the partition is what makes vdx1 removable.
    // The dm-0 link below has another prefix, so that disk stays fixed.
    t.link("../../vdx1", "dev/disk/by-id/usb-Stick_123-0:0-part1");
    t.link("../../dm-0", "dev/disk/by-id/dm-name-vg-data");
    t.write("sys/devices/virtual/block/vdx/queue/rotational", "0\n");
    t.folder("sys/devices/virtual/block/vdx/vdx1");
    // The partition has no queue folder of its own. Following this link to its real place under
    // vdx leads to the parent disk's rotational flag, 0 for an SSD.
    t.link("../../devices/virtual/block/vdx/vdx1", "sys/class/block/vdx1");
    t.write("sys/class/block/dm-0/queue/rotational", "1\n");

    auto interface = [&](const std::string& name, std::uint64_t rx, std::uint64_t tx) {
        t.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
        t.write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
    };
    interface("lo", 500, 500);
    interface("eth0", 1000, 2000);
    t.folder("sys/devices/pci0000:00/0000:00:03.0");
    t.link("../../../devices/pci0000:00/0000:00:03.0", "sys/class/net/eth0/device");
    interface("wg0", 0, 0);

    t.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    t.write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
    t.write("sys/class/hwmon/hwmon0/temp1_crit", "100000\n");
    t.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    // Not a number: the sensor is still listed, with a null reading, whereas a sensor without an
    // input file is dropped.
    t.write("sys/class/hwmon/hwmon0/temp10_input", "oops\n");
    t.write("sys/class/hwmon/hwmon0/temp2_max", "90000\n");  // no input: no sensor
    t.write("sys/class/hwmon/hwmon1/name", "nvme\n");
    t.write("sys/class/hwmon/hwmon1/device/model", "Samsung SSD 980\n");
    t.write("sys/class/hwmon/hwmon1/temp1_input", "38850\n");
    t.write("sys/class/hwmon/hwmon1/temp1_label", "Composite\n");
    // Millidegrees below zero, and no label file, so the record's label is made of the chip name
    // and the device model alone.
    t.write("sys/class/hwmon/hwmon1/temp3_input", "-1500\n");

    t.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    t.process({.pid = 1, .comm = "init", .ppid = 0});
    t.process({.pid = 42, .comm = "worker"});
}

// Indexes records by one of their string fields, so that checks don't depend on the order in which
// folders are listed. A repeated key keeps only its last record, which makes the map smaller than
// the list.
std::map<std::string, fw::Json> by(const fw::Json& list, const char* key) {
    std::map<std::string, fw::Json> out;
    for (const auto& item : list) out[item[key]] = item;
    return out;
}

TEST(Snapshot, ReadsEveryRecordOfAFixtureMachine) {
    FixtureTree t;
    write_machine(t);
    // Construction takes the first CPU and network readings, so it must come before proc/stat is
    // rewritten; otherwise there would be no difference to measure.
    MonitorData data{SystemRoot(t.root())};
    // Half of the time since set-up was busy, on both CPUs.
    t.write("proc/stat",
            "cpu  150 0 150 900 0 0 0 0 0 0\ncpu0 75 0 75 450 0 0 0 0 0 0\ncpu1 60 0 60 480 0 0 0 0 0 0\nbtime 1700000000\n");
    fw::Json s = kolva::system_monitor::system_snapshot(data);

    // Total ticks rose from 1000 to 1200 and busy ones from 200 to 300: 100 of 200 is 50 percent.
    EXPECT_EQ(s["cpu"]["usage"], 50.0);
    EXPECT_EQ(s["cpu"]["brand"], "Test CPU @ 2.00GHz");
    // Each core has its own difference over 100 ticks: cpu0 was busy for 50 of them, cpu1 for 20
    // (100 to 120).
    EXPECT_EQ(s["cpu"]["cores"], (fw::Json{{{"mhz", 2000}, {"usage", 50.0}}, {{"mhz", 3500}, {"usage", 20.0}}}));
    EXPECT_EQ(s["cpu"]["mhz"], 2750);  // the mean of the cores
    // Counts cores, not packages: both processors share physical id 0 but differ in core id.
    EXPECT_EQ(s["cpu"]["physical"], 2);
    EXPECT_EQ(s["cpu"]["logical"], 2);
    // The kernel's kB are units of 1024 bytes. Used memory is total less available, (1000 - 400) *
    // 1024 = 614400, not total less free; used swap is (100 - 25) * 1024 = 76800.
    EXPECT_EQ(s["memory"], (fw::Json{{"total", 1024000},
                                     {"available", 409600},
                                     {"used", 614400},
                                     {"swap_total", 102400},
                                     {"swap_used", 76800}}));

    auto disks = s["disks"];
    // Asserted, since the lines below index the list; its order is that of proc/mounts.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0]["name"], "/dev/vdx1");
    EXPECT_EQ(disks[0]["mount"], "/");
    EXPECT_EQ(disks[0]["fs"], "ext4");
    EXPECT_EQ(disks[0]["kind"], "SSD");  // the partition's disk
    EXPECT_EQ(disks[0]["removable"], true);
    // No fixture file supplies a size, so the test can only ask for more than zero.
    EXPECT_GT(disks[0]["total"].get<std::uint64_t>(), 0u);
    EXPECT_GT(disks[0]["free"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(disks[1]["mount"], "/mnt/data space");
    EXPECT_EQ(disks[1]["kind"], "HDD");  // through the mapper link
    EXPECT_EQ(disks[1]["removable"], false);
    // sdz9 has no entry under sys/class/block, so its kind cannot be determined, yet the disk is
    // still listed.
    EXPECT_EQ(disks[2]["kind"], "Unknown(-1)");
    EXPECT_EQ(disks[2]["total"], 0);  // no such mount point

    auto networks = by(s["networks"], "name");
    ASSERT_EQ(networks.size(), 3u);
    EXPECT_EQ(networks["lo"]["virtual"], true);
    EXPECT_EQ(networks["eth0"]["virtual"], false);
    // wg0 has no device link and still doesn't count as virtual, so a missing link alone does not
    // decide it.
    EXPECT_EQ(networks["wg0"]["virtual"], false);
    EXPECT_EQ(networks["eth0"]["rx_total"], 1000);
    EXPECT_EQ(networks["eth0"]["tx_total"], 2000);
    EXPECT_EQ(networks["eth0"]["rx_per_s"], 0);  // unchanged since set-up

    auto temps = by(s["temps"], "label");
    ASSERT_EQ(temps.size(), 4u) << s["temps"].dump();
    EXPECT_EQ(temps["coretemp Package id 0"]["c"], double(45.0f));
    EXPECT_EQ(temps["coretemp Package id 0"]["critical"], 100.0);
    EXPECT_EQ(temps["coretemp temp10"]["c"], nullptr);
    EXPECT_EQ(temps["coretemp temp10"]["critical"], nullptr);
    EXPECT_EQ(temps["nvme Composite Samsung SSD 980 temp1"]["c"], double(38.85f));  // single precision, widened
    EXPECT_EQ(temps["nvme Samsung SSD 980"]["c"], -1.5);

    EXPECT_EQ(s["load"], (fw::Json{0.52, 0.58, 0.59}));
    EXPECT_EQ(s["os"]["name"], "Debian GNU/Linux");
    EXPECT_EQ(s["os"]["version"], "12");
    // Built as "Linux", version, name; PRETTY_NAME plays no part.
    EXPECT_EQ(s["os"]["long"], "Linux 12 Debian GNU/Linux");
    EXPECT_EQ(s["os"]["uptime"], 12345);
    EXPECT_EQ(s["os"]["boot"], 1700000000);
    // The fixture holds no kernel release, so only the type can be checked.
    EXPECT_TRUE(s["os"]["kernel"].is_string());
    EXPECT_EQ(s["processes"], 2);
}

// Changes the tree between set-up and snapshot: the lists keep the entries found at construction,
// while the counters of those entries are read anew.
TEST(Snapshot, InterfacesDisksAndProcessesAreTheOnesOfSetUp) {
    FixtureTree t;
    write_machine(t);
    MonitorData data{SystemRoot(t.root())};
    t.remove("sys/class/net/wg0");
    t.write("sys/class/net/eth1/statistics/rx_bytes", "7\n");
    // The total follows the counter down from 500 to 100, but the rate must be 0: an unsigned 100
    // - 500 would wrap to a huge number.
    t.write("sys/class/net/lo/statistics/rx_bytes", "100\n");  // went back: a reset
    t.remove("mnt/data space");
    t.process({.pid = 77, .comm = "late"});

    fw::Json first = kolva::system_monitor::system_snapshot(data);
    auto networks = by(first["networks"], "name");
    EXPECT_EQ(networks.size(), 3u);
    EXPECT_FALSE(networks.contains("eth1"));
    EXPECT_EQ(networks["wg0"]["rx_total"], 0);
    EXPECT_EQ(networks["wg0"]["rx_per_s"], 0);
    EXPECT_EQ(networks["lo"]["rx_total"], 100);
    EXPECT_EQ(networks["lo"]["rx_per_s"], 0);
    EXPECT_EQ(first["disks"].size(), 3u);
    EXPECT_GT(first["disks"][1]["free"].get<std::uint64_t>(), 0u);  // the last free space it had
    EXPECT_EQ(first["processes"], 2);

    // Only this explicit refresh picks up pid 77; the snapshot above still counted the two
    // processes of set-up.
    data.system.refresh_processes();
    EXPECT_EQ(kolva::system_monitor::system_snapshot(data)["processes"], 3);
}

TEST(Snapshot, NetworkRecords) {
    FixtureTree t;
    // Only eth0 gets a device entry; the other names below are classed without one.
    t.folder("sys/class/net/eth0/device");
    struct Case {
        std::string name;
        Interface counters;
        double seconds;
        std::uint64_t rx, tx;
        bool is_virtual;
    };
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Counters are {current, previous}, and a rate is their difference over the seconds: eth0
    // gives (3000 - 1000) / 2.0 = 1000. On lo, rx went backwards and gives 0, while tx gives (5 -
    // 4) / 0.5 = 2. For tun0, max / 0.001 exceeds 64 bits and must stop at max.
    for (const auto& c : std::initializer_list<Case>{
             {"eth0", {{3000, 1000}, {10, 10}}, 2.0, 1000, 0, false},
             {"lo", {{1000, 5000}, {5, 4}}, 0.5, 0, 2, true},
             {"wg0", {{1, 0}, {0, 0}}, 0.001, 1000, 0, false},
             {"tun0", {{max, 0}, {0, 0}}, 0.001, max, 0, false},
             {"ppp0", {}, 1, 0, 0, false},
             {"wwan0", {}, 1, 0, 0, false},
             {"docker0", {}, 1, 0, 0, true},
             {"veth1", {}, 1, 0, 0, true},
         }) {
        auto record = kolva::system_monitor::network_record(SystemRoot(t.root()), c.name, c.counters, c.seconds);
        EXPECT_EQ(record["rx_per_s"], c.rx) << c.name;
        EXPECT_EQ(record["tx_per_s"], c.tx) << c.name;
        EXPECT_EQ(record["rx_total"], c.counters.rx.current) << c.name;
        EXPECT_EQ(record["virtual"], c.is_virtual) << c.name;
    }

    using kolva::system_monitor::MonotonicClock;
    auto at = MonotonicClock::time_point{} + std::chrono::seconds(100);
    // Intervals are raised to at least a millisecond, so two snapshots at the same instant never
    // divide by zero. 0 and 200 microseconds both become 0.001, while 1.5 seconds passes
    // unchanged.
    EXPECT_EQ(kolva::system_monitor::snapshot_seconds(at, at), 0.001);
    EXPECT_EQ(kolva::system_monitor::snapshot_seconds(at, at + std::chrono::microseconds(200)), 0.001);
    EXPECT_EQ(kolva::system_monitor::snapshot_seconds(at, at + std::chrono::milliseconds(1500)), 1.5);
}

TEST(Snapshot, OperatingSystemFromTheReleaseFiles) {
    struct Case {
        const char* os_release;   // null: no file
        const char* lsb_release;  // null: no file
        fw::Json name, version;
        std::string long_text;
    };
    // Name and version fall back to lsb-release separately: the Arch row takes its name from one
    // file and its version from the other. An indented NAME does not count, quotes are optional,
    // and a missing part is null in its field but empty in the long text, which keeps both spaces.
    for (const auto& c : std::initializer_list<Case>{
             {"NAME=Fedora Linux\nVERSION_ID=40\n", nullptr, "Fedora Linux", "40", "Linux 40 Fedora Linux"},
             {"PRETTY_NAME=\"Pretty\"\n NAME=indented\n", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n", "Ubuntu",
              "22.04", "Linux 22.04 Ubuntu"},
             {"NAME=\"Arch Linux\"\n", "DISTRIB_RELEASE=rolling\n", "Arch Linux", "rolling", "Linux rolling Arch Linux"},
             {nullptr, "DISTRIB_ID=\"Mint\"\n", "Mint", nullptr, "Linux  Mint"},
             {nullptr, nullptr, nullptr, nullptr, "Linux  "},
         }) {
        // A new tree for each case, so that a null file is really absent and not left over from
        // the previous row.
        FixtureTree t;
        if (c.os_release) t.write("etc/os-release", c.os_release);
        if (c.lsb_release) t.write("etc/lsb-release", c.lsb_release);
        auto os = kolva::system_monitor::os_record(SystemRoot(t.root()), std::nullopt);
        EXPECT_EQ(os["name"], c.name) << c.long_text;
        EXPECT_EQ(os["version"], c.version) << c.long_text;
        EXPECT_EQ(os["long"], c.long_text);
        EXPECT_EQ(os["boot"], 0);
    }
}

TEST(Snapshot, AnEmptyMachineGivesEveryFallback) {
    FixtureTree t;
    MonitorData data{SystemRoot(t.root())};
    fw::Json s = kolva::system_monitor::system_snapshot(data);
    // Without any readings usage is 0 and not a division by zero. The physical count is null,
    // meaning unknown, while the logical one is a plain 0.
    EXPECT_EQ(s["cpu"], (fw::Json{{"usage", 0.0},
                                  {"brand", ""},
                                  {"mhz", 0},
                                  {"cores", fw::Json::array()},
                                  {"physical", nullptr},
                                  {"logical", 0}}));
    EXPECT_EQ(s["memory"]["used"], 0);
    EXPECT_EQ(s["disks"], fw::Json::array());
    EXPECT_EQ(s["networks"], fw::Json::array());
    EXPECT_EQ(s["temps"], fw::Json::array());
    EXPECT_EQ(s["load"], (fw::Json{0.0, 0.0, 0.0}));
    EXPECT_EQ(s["os"]["uptime"], 0);
    EXPECT_EQ(s["os"]["boot"], 0);
    EXPECT_EQ(s["processes"], 0);
}

// GTK sets the user's locale; a decimal comma must not change what the
// kernel's numbers read as.
TEST(Snapshot, NumbersReadTheSameUnderACommaLocale) {
    FixtureTree t;
    write_machine(t);
    std::string locales = (t.root() / "locales").string();
    std::string make = "localedef -c -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 >/dev/null 2>&1";
    std::filesystem::create_directories(locales);
    // The locale is compiled into the fixture tree, so the machine need not have it installed;
    // without localedef or its sources the test is skipped, not failed.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
    // glibc looks for locales under LOCPATH, so it has to be set before setlocale.
    setenv("LOCPATH", locales.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Makes sure that the comma is in force; with a point the expectations below would prove
    // nothing.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    MonitorData data{SystemRoot(t.root())};
    fw::Json s = kolva::system_monitor::system_snapshot(data);
    // The locale is process-wide, so it is put back for the tests that run after this one.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    // A parser that obeys the locale would stop at the point and read 0.52 as 0.
    EXPECT_EQ(s["load"], (fw::Json{0.52, 0.58, 0.59}));
    EXPECT_EQ(s["cpu"]["cores"][0]["mhz"], 2000);
}

}  // namespace
