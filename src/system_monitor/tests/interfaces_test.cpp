// Network counters through the real dispatcher in the system monitor's build,
// against real interfaces. The whole binary runs in network and mount
// namespaces of its own, entered before any thread exists, with the sysfs of
// that network mounted over /sys and IPv6 off, so that only the test's own
// datagrams move the counters. That needs root; elsewhere the test skips and
// says why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "fw/handles.hpp"
#include "shell_host.hpp"
#include "webview_harness.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;

std::string& failure() {
    static std::string text = "not entered yet";
    return text;
}

bool ip(std::vector<std::string> args) {
    auto ran = kolva::run_and_wait({"ip", std::move(args), kolva::Stdio::Null, {}, std::chrono::seconds(10)});
    return ran && !ran->timed_out && ran->status == 0;
}

// Sends `count` datagrams of 1000 bytes to `address`, port 9.
bool send(const std::string& address, int count) {
    fw::Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    if (!s || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    const std::string payload(1000, 'k');
    for (int i = 0; i < count; ++i)
        if (sendto(s.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 1000)
            return false;
    return true;
}

std::uint64_t counter(const std::string& name, const char* which) {
    auto text = kolva::read_trimmed("/sys/class/net/" + name + "/statistics/" + which);
    return text ? kolva::parse_u64(*text).value_or(0) : 0;
}

// A veth pair, both ends up, each in a net of its own (10.N.1.0/24 on
// `name`, 10.N.2.0/24 on `peer`) with a fixed neighbour there, so that a
// datagram to 10.N.1.2 leaves `name` and one to 10.N.2.2 reaches it with no
// address resolution. Ready once the pair carries datagrams both ways: until
// the kernel has seen its carrier, what is sent is dropped uncounted.
bool veth(const std::string& name, const std::string& peer, int n) {
    const std::string net = "10." + std::to_string(n) + ".";
    return ip({"link", "add", name, "type", "veth", "peer", "name", peer}) &&
           ip({"addr", "add", net + "1.1/24", "dev", name}) && ip({"addr", "add", net + "2.1/24", "dev", peer}) &&
           ip({"neigh", "add", net + "1.2", "lladdr", "02:00:00:00:01:02", "nud", "permanent", "dev", name}) &&
           ip({"neigh", "add", net + "2.2", "lladdr", "02:00:00:00:02:02", "nud", "permanent", "dev", peer}) &&
           ip({"link", "set", name, "up"}) && ip({"link", "set", peer, "up"}) &&
           fwtest::wait_until(
               [&] {
                   if (counter(name, "tx_bytes") == 0 && !send(net + "1.2", 1)) return false;
                   if (counter(name, "rx_bytes") == 0 && !send(net + "2.2", 1)) return false;
                   return counter(name, "tx_bytes") > 0 && counter(name, "rx_bytes") > 0;
               },
               std::chrono::seconds(20));
}

std::string enter() {
    if (geteuid() != 0) return "needs root, running as uid " + std::to_string(geteuid());
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return std::string("mount: ") + std::strerror(errno);
    // No router solicitations or other IPv6 traffic of the kernel's own.
    for (const char* which : {"all", "default"})
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + which + "/disable_ipv6") << "1\n";
    if (!ip({"link", "set", "lo", "up"}) || !veth("kvqc", "kvqp", 77)) return "ip cannot make veth pairs here";
    return {};
}

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { failure() = enter(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

Json network(const kolva::testing::ShellHost& shell, const std::string& name) {
    auto snapshot = shell.call("sysmon_snapshot");
    EXPECT_TRUE(snapshot) << snapshot.error();
    if (!snapshot) return nullptr;
    for (const auto& record : (*snapshot)["networks"])
        if (record["name"] == name) return record;
    ADD_FAILURE() << name << " is not listed: " << snapshot->dump();
    return nullptr;
}

void expect_between(const Json& value, std::uint64_t low, std::uint64_t high, const char* what) {
    ASSERT_TRUE(value.is_number_unsigned()) << what << ": " << value;
    EXPECT_GE(value.get<std::uint64_t>(), low) << what;
    EXPECT_LE(value.get<std::uint64_t>(), high) << what;
}

// The counters of the interface that has the name now: a renamed one leaves
// its name reading 0, and one made again under it reads its own counters.
TEST(ShellInterfaces, CountersAreReadByNameAtEverySnapshot) {
    if (!failure().empty()) GTEST_SKIP() << "no private network: " << failure();
    ASSERT_TRUE(send("10.77.1.2", 8));  // out of kvqc
    ASSERT_TRUE(send("10.77.2.2", 4));  // out of kvqp, into kvqc
    kolva::testing::ShellHost shell;  // set-up lists lo, kvqc and kvqp

    Json first = network(shell, "kvqc");
    EXPECT_EQ(first["tx_total"], counter("kvqc", "tx_bytes"));
    EXPECT_EQ(first["rx_total"], counter("kvqc", "rx_bytes"));
    ASSERT_GE(counter("kvqc", "tx_bytes"), 8000u);
    ASSERT_GE(counter("kvqc", "rx_bytes"), 4000u);

    ASSERT_TRUE(ip({"link", "set", "kvqc", "down"}) && ip({"link", "set", "kvqc", "name", "kvqcx"}));
    EXPECT_EQ(network(shell, "kvqc"),
              (Json{{"name", "kvqc"}, {"rx_per_s", 0}, {"rx_total", 0}, {"tx_per_s", 0}, {"tx_total", 0},
                    {"virtual", true}}));

    ASSERT_TRUE(veth("kvqc", "kvqr", 78));
    ASSERT_TRUE(send("10.78.1.2", 1));
    ASSERT_TRUE(send("10.78.2.2", 2));
    const std::uint64_t tx = counter("kvqc", "tx_bytes"), rx = counter("kvqc", "rx_bytes");
    Json again = network(shell, "kvqc");
    expect_between(again["tx_total"], tx, counter("kvqc", "tx_bytes"), "tx_total");
    expect_between(again["rx_total"], rx, counter("kvqc", "rx_bytes"), "rx_total");
    EXPECT_LT(again["tx_total"].get<std::uint64_t>(), counter("kvqcx", "tx_bytes")) << "the renamed one's";

    // Files bound over a counter's folder after set-up are the ones read.
    const fs::path folder = fs::temp_directory_path() / ("kolva-sysmon-lo-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "rx_bytes") << "123456789\n";
    std::ofstream(folder / "tx_bytes") << "987654321\n";
    ASSERT_EQ(mount(folder.c_str(), "/sys/class/net/lo/statistics", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    Json lo = network(shell, "lo");
    umount("/sys/class/net/lo/statistics");
    fs::remove_all(folder);
    EXPECT_EQ(lo["rx_total"], 123456789);
    EXPECT_EQ(lo["tx_total"], 987654321);
}

}  // namespace
