// The task runtime's blocking jobs: each kind on a bounded number of threads
// of its own, jobs taken in their order of arrival, and nothing that waits
// for a job, so that jobs handed over from the main thread or from another
// job cannot hold it up, and a kind that is full holds up no other kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "webview_harness.hpp"

namespace {

constexpr fw::JobKind kSlowJobs{"slow", 4};
constexpr fw::JobKind kOtherJobs{"other", 1};

// Jobs of kSlowJobs that record their start and wait until the test opens
// the gate. Shared with the jobs, which outlive a failed test's body.
struct Gated {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<int> started;
    std::map<int, fw::Result<fw::Json>> answers;
    std::function<void(int)> hand_over;

    static std::shared_ptr<Gated> make(fw::App app, std::function<fw::Result<fw::Json>(Gated&, int)> body) {
        auto state = std::make_shared<Gated>();
        std::weak_ptr<Gated> weak = state;
        state->hand_over = [app, weak, body](int n) {
            app.run_blocking(
                kSlowJobs,
                [s = weak.lock(), n, body]() -> fw::Result<fw::Json> {
                    {
                        std::unique_lock<std::mutex> lock(s->mutex);
                        s->started.push_back(n);
                        s->changed.notify_all();
                        s->changed.wait(lock, [&] { return s->open; });
                    }
                    return body(*s, n);
                },
                [s = weak.lock(), n](fw::Result<fw::Json> outcome) {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->answers.emplace(n, std::move(outcome));
                    s->changed.notify_all();
                });
        };
        return state;
    }
    bool wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
    void let_through() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Opens the gate however the test body ends.
struct Opener {
    std::shared_ptr<Gated> s;
    ~Opener() { s->let_through(); }
};

TEST(BlockingJobs, TakenInOrderOnTheirOwnThreadsAndNeverWaitedFor) {
    fw::Builder builder;
    fwtest::Assets assets;
    int status = fwtest::run(builder, fwtest::make_context({}, assets.table()), {}, [](fw::App app) {
        constexpr int kThreads = int(kSlowJobs.threads);
        constexpr int kJobs = 3 * kThreads;
        constexpr int kHandedOn = kJobs;  // the job that job 0 hands over
        auto state = Gated::make(app, [](Gated& s, int n) -> fw::Result<fw::Json> {
            if (n == 0) s.hand_over(kHandedOn);  // while every thread is taken
            if (n % 2) throw std::runtime_error("odd");
            return fw::Json(n);
        });
        Opener opener{state};
        // Handing jobs over returns at once, on the main thread too.
        fwtest::on_main([&] {
            for (int n = 0; n < kJobs; ++n) state->hand_over(n);
        });

        Gated& s = *state;
        std::unique_lock<std::mutex> lock(s.mutex);
        ASSERT_TRUE(s.wait(lock, [&] { return s.started.size() >= kSlowJobs.threads; }));
        std::vector<int> first = s.started, expected(kSlowJobs.threads);
        std::ranges::sort(first);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(first, expected);  // the first to come, and no more than the kind's threads

        s.open = true;
        s.changed.notify_all();
        ASSERT_TRUE(s.wait(lock, [&] { return s.answers.size() == kJobs + 1; }));
        for (auto& [n, answer] : s.answers) {
            if (n % 2 == 0) {
                EXPECT_EQ(answer, fw::Json(n));
                continue;
            }
            ASSERT_FALSE(answer) << n;
            EXPECT_TRUE(answer.error().starts_with("task ") && answer.error().ends_with(" panicked")) << answer.error();
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(BlockingJobs, AKindWhoseThreadsAreAllTakenHoldsUpNoOtherKind) {
    fw::Builder builder;
    fwtest::Assets assets;
    int status = fwtest::run(builder, fwtest::make_context({}, assets.table()), {}, [](fw::App app) {
        auto state = Gated::make(app, [](Gated&, int n) { return fw::Result<fw::Json>(n); });
        Opener opener{state};
        const int jobs = 10 * int(kSlowJobs.threads);
        for (int n = 0; n < jobs; ++n) state->hand_over(n);
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            ASSERT_TRUE(state->wait(lock, [&] { return state->started.size() >= kSlowJobs.threads; }));
        }

        auto answer = std::make_shared<std::promise<fw::Result<fw::Json>>>();
        auto other = answer->get_future();
        app.run_blocking(kOtherJobs, [] { return fw::Result<fw::Json>("other"); },
                         [answer](fw::Result<fw::Json> outcome) { answer->set_value(std::move(outcome)); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(other.get(), fw::Json("other"));
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            EXPECT_EQ(state->started.size(), kSlowJobs.threads);  // still all at the gate
            EXPECT_TRUE(state->answers.empty());
        }

        state->let_through();
        std::unique_lock<std::mutex> lock(state->mutex);
        ASSERT_TRUE(state->wait(lock, [&] { return state->answers.size() == std::size_t(jobs); }));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
