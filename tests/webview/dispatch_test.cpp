// What the dispatcher does with bodies that throw, on the main thread, on a
// task worker and on the blocking pool: the request fails, its lock stays
// poisoned, and the shell goes on answering. And how it holds up under
// thousands of blocking jobs that do not end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "fw/lock.hpp"
#include "shell_host.hpp"

namespace {

using kolva::Command;
using kolva::Runs;

fw::PoisonLock<int> guarded("busy", 0);

fw::Result<fw::Json> throws_holding_the_lock(fw::PageRequest&) {
    auto held = guarded.lock();
    if (!held) return fw::fail(held.error());
    throw std::runtime_error("broken");
}

fw::Result<fw::Json> throws_something_else(fw::PageRequest&) { throw 42; }

constexpr fw::JobKind kTestJobs{"test", 1};

fw::Result<kolva::Reply> throws_on_the_blocking_pool(fw::PageRequest&) {
    return kolva::Blocking{kTestJobs, []() -> fw::Result<fw::Json> { throw std::logic_error("deep"); }};
}

fw::Result<fw::Json> takes_the_lock(fw::PageRequest&) {
    auto held = guarded.lock();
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

// Blocking jobs that wait until the test lets them through.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_until_waiting(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
    }
    std::size_t waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    bool open_ = false;
};

Gate gate;
constexpr fw::JobKind kSlowJobs{"slow", 16};

fw::Result<kolva::Reply> waits_at_the_gate(fw::PageRequest& request) {
    FW_TRY(n, request.args().get<std::uint32_t>("n"));
    return kolva::Blocking{kSlowJobs, [n] {
        gate.pass();
        return fw::Result<fw::Json>(n);
    }};
}

constexpr Command kSlow{"slow", Runs::Task, waits_at_the_gate};

std::size_t thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::size_t(std::distance(begin(tasks), end(tasks)));
}

TEST(Dispatch, SlowBlockingJobsWaitInTheQueueWhileQuickCommandsAnswer) {
    using namespace std::chrono_literals;
    kolva::testing::ShellHost shell;
    auto quick = [&] {
        EXPECT_EQ(shell.call("kolva_quorel_cancel", fw::Json::object(), {}, {}, 10s), fw::Json(nullptr));
        EXPECT_EQ(shell.call("kolva_window_ctl", {{"op", "none"}}, {}, {}, 10s).error(),
                  "kolva_window_ctl: unknown op");
        // A blocking job of another kind.
        auto installed = shell.call("kolva_quorel_installed", fw::Json::object(), {}, {}, 10s);
        EXPECT_TRUE(installed && installed->is_array()) << (installed ? installed->dump() : installed.error());
    };
    quick();
    const std::size_t fixed = thread_count();

    constexpr std::uint32_t kCalls = 2000;
    std::vector<std::future<fw::Result<fw::Json>>> answers;
    for (std::uint32_t n = 0; n < kCalls; ++n) answers.push_back(shell.start(kSlow, {{"n", n}}));
    ASSERT_TRUE(gate.wait_until_waiting(kSlowJobs.threads));
    // A main-thread command, a task and a blocking job of another kind
    // answer while every thread of the slow kind waits and the other slow
    // jobs wait in their queue.
    quick();
    EXPECT_EQ(gate.waiting(), kSlowJobs.threads);
    EXPECT_LE(thread_count(), fixed + fw::kTaskWorkers + kSlowJobs.threads);

    gate.open();
    for (std::uint32_t n = 0; n < kCalls; ++n) {
        ASSERT_EQ(answers[n].wait_for(30s), std::future_status::ready) << n;
        EXPECT_EQ(answers[n].get(), fw::Json(n));
    }
}

}  // namespace
