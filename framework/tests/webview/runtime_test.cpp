// The task runtime's blocking pool: a bounded number of threads, jobs taken
// in their order of arrival, and nothing that waits for a job, so that jobs
// handed over from the main thread or from another job cannot hold it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "webview_harness.hpp"

namespace {

TEST(BlockingPool, TakesJobsInOrderOnItsOwnThreadsAndNeverWaitsForOne) {
    fw::Builder builder;
    fwtest::Assets assets;
    int status = fwtest::run(builder, fwtest::make_context({}, assets.table()), {}, [](fw::App app) {
        constexpr int kJobs = 3 * int(fw::kBlockingThreads);
        constexpr int kHandedOn = kJobs;  // the job that job 0 hands over
        // Shared with the jobs, which outlive a failed test's body.
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            bool open = false;
            std::vector<int> started;
            std::map<int, fw::Result<fw::Json>> answers;
            std::function<void(int)> hand_over;
        };
        auto state = std::make_shared<State>();
        std::weak_ptr<State> weak = state;
        state->hand_over = [app, weak](int n) {
            app.run_blocking(
                [s = weak.lock(), n]() -> fw::Result<fw::Json> {
                    {
                        std::unique_lock<std::mutex> lock(s->mutex);
                        s->started.push_back(n);
                        s->changed.notify_all();
                        s->changed.wait(lock, [&] { return s->open; });
                    }
                    if (n == 0) s->hand_over(kHandedOn);  // while every thread is taken
                    if (n % 2) throw std::runtime_error("odd");
                    return fw::Json(n);
                },
                [s = weak.lock(), n](fw::Result<fw::Json> outcome) {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->answers.emplace(n, std::move(outcome));
                    s->changed.notify_all();
                });
        };
        struct Opener {
            std::shared_ptr<State> s;
            ~Opener() {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->open = true;
                s->changed.notify_all();
            }
        } opener{state};
        // Handing jobs over returns at once, on the main thread too.
        fwtest::on_main([&] {
            for (int n = 0; n < kJobs; ++n) state->hand_over(n);
        });

        State& s = *state;
        std::unique_lock<std::mutex> lock(s.mutex);
        ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return s.started.size() >= fw::kBlockingThreads; }));
        std::vector<int> first = s.started, expected(fw::kBlockingThreads);
        std::ranges::sort(first);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(first, expected);  // the first to come, and no more than the pool's threads

        s.open = true;
        s.changed.notify_all();
        ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.answers.size() == kJobs + 1; }));
        for (auto& [n, answer] : s.answers) {
            if (n % 2 == 0) {
                EXPECT_EQ(answer, fw::Json(n));
                continue;
            }
            ASSERT_FALSE(answer) << n;
            EXPECT_TRUE(answer.error().starts_with("task ") && answer.error().ends_with(" panicked")) << answer.error();
        }
        lock.unlock();
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
