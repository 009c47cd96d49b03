// In a build for another panel the remote-desktop commands refuse, but only
// after their arguments have been read.
#include <gtest/gtest.h>

#include "shell_host.hpp"

namespace {

TEST(RemoteGuard, ArgumentsAreReadBeforeTheGuardAndTheRulesAfterIt) {
    kolva::testing::ShellHost shell;
    EXPECT_EQ(shell.call("kolva_rd_set_password").error(), "command kolva_rd_set_password missing required key password");
    EXPECT_EQ(shell.call("kolva_rd_set_password", {{"password", "x"}}).error(), "not the remote-desktop app");
}

}  // namespace
