/*
 * Checks the parts of sign-in that need neither a keyring nor a platform: the switch's reading of
 * its variable, the exact log line, and the command-line parser's refusal of near misses.
 */
#include <gtest/gtest.h>

#include "signin/cli.hpp"
#include "signin/signin.hpp"

namespace kolva::signin {
namespace {

TEST(SigninSwitch, OnlyZeroTurnsItOff) {
    EXPECT_TRUE(shared_signin_enabled(MapEnv({})));
    const auto with = [](std::string value) { return MapEnv({{"KOLVA_SHARED_SIGNIN", std::move(value)}}); };
    for (const char* off : {"0", " 0 ", "0\n", "\t0"}) EXPECT_FALSE(shared_signin_enabled(with(off))) << off;
    // The literal is split because "\xff0" would be read as one longer hex escape; here it is the
    // byte 0xff followed by "0".
    for (const char* on : {"", "00", "no", "false", "off", "1", "\xff" "0", "0x"})
        EXPECT_TRUE(shared_signin_enabled(with(on))) << on;
}

TEST(SigninLog, WritesOneTaggedLine) {
    testing::internal::CaptureStderr();
    signin_log("start: off");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kolva-signin] start: off\n");
}

TEST(SigninCliMode, OtherArgumentsLeaveStartUpAlone) {
    bool made = false;
    const auto make = [&]() -> SigninContext {
        // The flag is set before the throw, so a call to the factory shows even if the exception
        // were caught on the way.
        made = true;
        throw std::logic_error("no context wanted");
    };
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"shell"},
             {"shell", "https://app.kolva.io/app/x"},
             {"shell", "--kolva-signout=1", "--KOLVA-SIGNOUT", "--kolva-signin-state ", "-kolva-signout"},
         })
        EXPECT_EQ(signin_cli_mode(args, make), std::nullopt);
    EXPECT_FALSE(made);
}

}  // namespace
}  // namespace kolva::signin
