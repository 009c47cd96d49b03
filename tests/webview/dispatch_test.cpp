// What the dispatcher does with bodies that throw, on the main thread, on a
// task worker and on the blocking pool: the request fails, its lock stays
// poisoned, and the shell goes on answering.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fw/lock.hpp"
#include "shell_host.hpp"

namespace {

using kolva::Command;
using kolva::Runs;

fw::PoisonLock<int> guarded(0);

fw::Result<fw::Json> throws_holding_the_lock(fw::PageRequest&) {
    auto held = guarded.lock("busy");
    if (!held) return fw::fail(held.error());
    throw std::runtime_error("broken");
}

fw::Result<fw::Json> throws_something_else(fw::PageRequest&) { throw 42; }

fw::Result<fw::Json> throws_on_the_blocking_pool(fw::PageRequest& request) {
    return request.app.run_blocking([]() -> fw::Json { throw std::logic_error("deep"); });
}

fw::Result<fw::Json> takes_the_lock(fw::PageRequest&) {
    auto held = guarded.lock("busy");
    if (!held) return fw::fail(held.error());
    return fw::Json(**held);
}

constexpr Command kMainThrows{"main_throws", Runs::Main, throws_holding_the_lock};
constexpr Command kTaskThrows{"task_throws", Runs::Task, throws_something_else};
constexpr Command kPoolThrows{"pool_throws", Runs::Task, throws_on_the_blocking_pool};
constexpr Command kLock{"lock", Runs::Main, takes_the_lock};

TEST(Dispatch, ABodyThatThrowsFailsItsRequestOnly) {
    kolva::testing::ShellHost shell;
    EXPECT_EQ(shell.run(kLock), fw::Json(0));
    EXPECT_EQ(shell.run(kMainThrows).error(), "command main_throws failed: broken");
    EXPECT_EQ(shell.run(kLock).error(), "busy");  // poisoned for good
    EXPECT_EQ(shell.run(kTaskThrows).error(), "command task_throws failed: unknown exception");
    auto pool = shell.run(kPoolThrows);
    ASSERT_FALSE(pool);
    EXPECT_TRUE(pool.error().starts_with("task ") && pool.error().ends_with(" panicked")) << pool.error();
    // The shell still answers, on both threads.
    EXPECT_EQ(shell.call("tts_stop"), fw::Json(nullptr));
    EXPECT_EQ(shell.run(kTaskThrows).error(), "command task_throws failed: unknown exception");
}

TEST(Dispatch, OnlyExactNamesAreCommands) {
    kolva::testing::ShellHost shell;
    for (const char* name : {"TTS_STOP", "tts_sto", "tts_stop ", "tts-stop", "", "tavo_devtools",
                             "tavo_private_window", "tavo_set_options", "plugin:app|name"})
        EXPECT_EQ(shell.call(name).error(), std::string("Command ") + name + " not found");
}

}  // namespace
