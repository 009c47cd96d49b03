/*
 * Moves the test process into network and mount namespaces of its own and keeps the outcome in one
 * string. Google Test calls the registered environment's SetUp before the first test, and that
 * stores what enter() returns: empty on success, else the step that failed. Tests read the string
 * through isolation_failure(), so a failed setup can become a skip.
 */
#include "isolation.hpp"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "common/process.hpp"

namespace kolva::security_suite::testing {
namespace {

std::string& failure() {
    static std::string text = "not entered yet";
    return text;
}

std::string enter() {
    if (geteuid() != 0) return "needs root, running as uid " + std::to_string(geteuid());
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // A new mount namespace can still share propagation with the one it was copied from; making
    // the whole tree private keeps later mounts from reaching the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    // The resolver wants an address on loopback besides 127.0.0.1.
    for (auto args : {std::vector<std::string>{"link", "set", "lo", "up"},
                      std::vector<std::string>{"addr", "add", "127.0.0.2/32", "dev", "lo"}}) {
        auto ran = run_and_wait({"ip", args, Stdio::Inherit, {}, std::chrono::seconds(10)});
        if (!ran || ran->status != 0) return "ip " + args[0] + " failed";
    }
    return {};
}

class PrivateNamespaces : public ::testing::Environment {
public:
    void SetUp() override { failure() = enter(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateNamespaces);

}  // namespace

const std::string& isolation_failure() { return failure(); }

void drop_file_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    // These capabilities are numbers 1 and 2, so bits 0x2 and 0x4 of the first word are cleared.
    // The permitted set goes back as it was read.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

}  // namespace kolva::security_suite::testing
