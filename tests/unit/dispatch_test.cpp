// Command names are matched by exact bytes over their whole length.
#include <gtest/gtest.h>

#include "dispatch.hpp"

namespace {

TEST(Dispatch, OnlyExactNamesAreCommands) {
    // Unknown names are turned away before anything of the request is used.
    for (const char* name : {"TTS_STOP", "tts_sto", "tts_stop ", "tts-stop", "", "tavo_devtools",
                             "tavo_private_window", "tavo_set_options", "plugin:app|name"}) {
        fw::PageRequest request;
        request.command = name;
        EXPECT_FALSE(kolva::dispatch_command(request)) << name;
    }
}

}  // namespace
