// The window commands' rules that need no window: labels, the address rules
// and the operation words.
#include <gtest/gtest.h>

#include "window/window.hpp"
#include "shell_host.hpp"

namespace {

TEST(ShellWindowCommands, LabelOfANewWindow) {
    struct Case { std::string in, out; };
    std::string sixty(60, 'a');
    sixty[47] = 'z';
    for (const auto& c : std::initializer_list<Case>{
             {"my game!/\u00fc", "mygame"},
             {"kolva-battle-7_b", "kolva-battle-7_b"},
             {"!!! ...", "kolva-game"},
             {"", "kolva-game"},
             {sixty, sixty.substr(0, 48)},
             {"  " + std::string(47, 'b') + "!c" + "dd", std::string(47, 'b') + "c"}}) {
        EXPECT_EQ(kolva::window::window_label(c.in), c.out) << c.in;
    }
}

TEST(ShellWindowCommands, AddressesOutsideTheApplicationHostAreRefused) {
    kolva::testing::ShellHost shell;
    struct Case { std::string url; std::string open_window, open_app_window; };
    for (const auto& c : std::initializer_list<Case>{
             {"not an address", "kolva_open_window: bad address", "bad address"},
             {"http://app.kolva.io/app/x", "kolva_open_window: foreign host refused", "foreign host refused"},
             {"https://tavo.kolva.io/app/x", "kolva_open_window: foreign host refused", "foreign host refused"},
             {"https://kolva.io/", "kolva_open_window: foreign host refused", "foreign host refused"},
             {"https://app.kolva.io.evil.example/", "kolva_open_window: foreign host refused",
              "foreign host refused"}}) {
        EXPECT_EQ(shell.call("kolva_open_window", {{"url", c.url}}).error(), c.open_window) << c.url;
        EXPECT_EQ(shell.call("kolva_open_app_window", {{"url", c.url}}).error(), c.open_app_window) << c.url;
    }
}

TEST(ShellWindowCommands, UnknownOperationWords) {
    kolva::testing::ShellHost shell;
    for (std::string_view op : {"Size", "max", "unmaximize", "size ", ""})
        EXPECT_EQ(shell.call("kolva_window_ctl", {{"op", op}}).error(), "kolva_window_ctl: unknown op") << op;
}

}  // namespace
