#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "signin/jobs.hpp"

namespace kolva::signin {
namespace {

using namespace std::chrono_literals;

// What the sign-in threads make of a job: its context, its answer for the
// page. Nothing here touches the sign-in directory, so any name will do.
TEST(SigninThreadJob, RunsOnAContextOfItsOwnAndAnswersWithTheWord) {
    ::setenv("KOLVA_SIGNIN_DIR", "/nonexistent/at-the-call", 1);
    std::string dir;
    std::chrono::milliseconds lock_wait{-1};
    auto job = signin_thread_job(
        [&](SigninContext& context) -> JobResult {
            dir = context.dir;
            lock_wait = context.lock_timeout;
            return true;
        },
        std::chrono::steady_clock::now() - 1h);
    ::setenv("KOLVA_SIGNIN_DIR", "/nonexistent/when-it-runs", 1);
    EXPECT_EQ(job(), fw::Result<fw::Json>(true));
    EXPECT_EQ(dir, "/nonexistent/at-the-call");
    EXPECT_EQ(lock_wait, 0ms);  // the page called an hour ago: one try of the lock

    const auto called = std::chrono::steady_clock::now();
    EXPECT_EQ(signin_thread_job([](SigninContext&) -> JobResult { return false; }, called)(),
              fw::Result<fw::Json>(false));
    EXPECT_EQ(signin_thread_job([](SigninContext&) -> JobResult { return std::unexpected(SigninError::busy()); },
                                called)(),
              fw::Result<fw::Json>(fw::fail("busy")));
    EXPECT_EQ(signin_thread_job([](SigninContext&) -> JobResult { throw std::runtime_error("lost"); }, called)(),
              fw::Result<fw::Json>(fw::fail("worker")));
    ::unsetenv("KOLVA_SIGNIN_DIR");
}

}  // namespace
}  // namespace kolva::signin
