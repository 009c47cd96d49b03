// What the security suite's tests need of the machine that runs them.
//
// A test binary that links isolation.cpp runs in network and mount
// namespaces of its own, entered before any test starts (and before any
// thread exists): only loopback, with 127.0.0.1 and 127.0.0.2, and mounts
// that vanish with the process. That needs root; elsewhere the tests that
// rely on it skip with the reason.
#pragma once

#include <string>

namespace kolva::security_suite::testing {

// Empty inside the private namespaces, else why they could not be entered.
const std::string& isolation_failure();

// Gives up the calling thread's power to read and write past file modes, so
// that a mode-000 file is unreadable to it even as root (threads it starts
// later inherit that; programs it starts get root's powers back).
void drop_file_override();

}  // namespace kolva::security_suite::testing

#define REQUIRE_ISOLATION()                                                        \
    do {                                                                           \
        if (!::kolva::security_suite::testing::isolation_failure().empty())        \
            GTEST_SKIP() << "no private namespaces: "                              \
                         << ::kolva::security_suite::testing::isolation_failure(); \
    } while (0)
