/*
 * Checks how a shell notices a sign-out made elsewhere, by focus or by its watcher thread, and how
 * it leaves its own alone. The marker file in a private directory plays the other process, and a
 * fake view records the clearing and the navigation. The process-wide last_signed_out_at decides
 * whether a marker is new, so the fixture resets it before each test. The later tests run several
 * threads on one view, to show that a sign-out is acted on once however the checks interleave.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "keyring_support.hpp"
#include "kolva/config.hpp"
#include "signin/jobs.hpp"
#include "signin/watcher.hpp"
#include "temp_dir.hpp"

namespace kolva::signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStart = "https://app.kolva.io/app/photogrammetry?from=argument";
constexpr const char* kSignedOutLine =
    "[kolva-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

// A main window as the check sees it: records what is done to it; its address
// stays readable until it is closed.
struct FakeView {
    // Guards the recorded calls when several threads check one view; tests read the fields after
    // joining those threads. Mutable, as the recording methods are const.
    mutable std::mutex mutex;
    mutable int clears = 0;
    mutable std::vector<std::string> navigations;
    bool open = true;
    // Makes navigate() answer false after recording the address, as if the window closed during
    // the call; url() still succeeds.
    bool close_on_navigate = false;

    void clear_all_browsing_data() const {
        std::lock_guard lock(mutex);
        ++clears;
    }
    bool navigate(const std::string& url) const {
        std::lock_guard lock(mutex);
        navigations.push_back(url);
        return !close_on_navigate;
    }
    fw::Result<std::string> url() const {
        // This failure is how a check learns that the window is gone, even with no new marker.
        if (!open) return fw::fail("the window is gone");
        return std::string(kStart);
    }
};

// A private sign-in directory through KOLVA_SIGNIN_DIR, and a process that
// has taken notice of no sign-out yet.
class SignoutWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KOLVA_SIGNIN_DIR", dir_.c_str(), 1);
        // Left at a value from an earlier test, the marker 1700000000000 would not count as newer
        // and the check would stay silent.
        last_signed_out_at.store(0);
    }
    void TearDown() override { ::unsetenv("KOLVA_SIGNIN_DIR"); }
    void set_marker(const std::string& text) { std::ofstream(dir_ + "/signed-out-at") << text; }

    kolva::testing::TempDir temp_{"kolva-watch-test"};
    const std::string dir_ = temp_.path().string();
};

TEST_F(SignoutWatchTest, ActsOnceOnEachNewerMarker) {
    FakeView view;
    struct Step {
        const char* what;
        std::optional<std::string> marker;  // none: the file is deleted
        bool acts;
    };
    // Only growth counts. From 0, 1700000000000 acts; the same value and 1600000000000 do not;
    // 1700000000005 acts again, being 5 above the newest known. Text that is no number and a
    // missing file both leave things as they are.
    const Step steps[] = {
        {"no marker yet", std::nullopt, false},
        {"a sign-out elsewhere", "1700000000000\n", true},
        {"the same sign-out again", "1700000000000\n", false},
        {"a marker lowered by hand", "1600000000000\n", false},
        {"a marker raised again", "1700000000005\n", true},
        {"an unreadable marker", "soon\n", false},
        {"the marker deleted", std::nullopt, false},
    };
    int acted = 0;
    for (const Step& step : steps) {
        if (step.marker)
            set_marker(*step.marker);
        else
            fs::remove(dir_ + "/signed-out-at");
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(check_signed_out_elsewhere(view, kStart)) << step.what;
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Adds 1 for an acting step and 0 otherwise, giving the running total that the view must
        // match.
        acted += step.acts;
        EXPECT_EQ(log, step.acts ? kSignedOutLine : "") << step.what;
        EXPECT_EQ(view.clears, acted) << step.what;
        // Builds `acted` copies of kStart, so after the second acting step the view must show
        // exactly two navigations, both to the start address.
        EXPECT_EQ(view.navigations, std::vector<std::string>(acted, kStart)) << step.what;
    }
    EXPECT_EQ(last_signed_out_at.load(), 1700000000005);
}

TEST_F(SignoutWatchTest, AnswersFalseOnceTheWindowIsGoneOrTheNavigationFails) {
    FakeView closed;
    closed.open = false;
    // No marker is set here, so the false answer comes from the closed window alone.
    EXPECT_FALSE(check_signed_out_elsewhere(closed, kStart));

    FakeView refusing;
    refusing.close_on_navigate = true;
    set_marker("42\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(check_signed_out_elsewhere(refusing, kStart));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusing.clears, 1);  // cleared even though the navigation failed
}

TEST_F(SignoutWatchTest, WatcherNoticesAMarkerWrittenByAnotherProcess) {
    FakeView view;
    view.close_on_navigate = true;  // so that the watcher ends after acting
    ::testing::internal::CaptureStderr();
    std::thread watcher([&] { watch_for_signout(view, kStart); });

    const std::string staged = dir_ + "/staged";
    std::ofstream(staged) << "1700000000000\n";
    // A separate process writes the marker, so the watcher has to find it in the file and not
    // through state shared in memory.
    const auto copied = testing_support::run({"cp", staged, dir_ + "/signed-out-at"});
    ASSERT_EQ(copied.status, 0) << copied.err;

    // Returns only once the watcher has acted and its navigation answered false; if it missed the
    // marker, the test would hang here. The log is read after this, when the thread can write no
    // more.
    watcher.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kSignedOutLine);
    EXPECT_EQ(view.navigations, std::vector<std::string>{kStart});
    EXPECT_EQ(last_signed_out_at.load(), 1700000000000);
}

TEST_F(SignoutWatchTest, WatcherOfAClosedMainWindowEndsAtItsFirstCheck) {
    // A default-made window stands for one that is gone. Should the watcher go on looping, the
    // test would hang rather than fail.
    signout_watcher(fw::Window{}, kStart);  // returns instead of looping
}

TEST_F(SignoutWatchTest, OnlyGainingFocusRunsTheCheck) {
    set_marker("1700000000000\n");
    const auto listener = recheck_signin_on_focus(fw::Window{}, kStart);
    using Kind = fw::WindowEvent::Kind;
    ::testing::internal::CaptureStderr();
    // The marker is waiting all the while, so any check would log. Resized with a true flag shows
    // that the event's kind matters as well as the flag.
    for (const fw::WindowEvent event : {fw::WindowEvent{Kind::Focused, false}, fw::WindowEvent{Kind::Resized, true},
                                        fw::WindowEvent{Kind::Moved}, fw::WindowEvent{Kind::CloseRequested},
                                        fw::WindowEvent{Kind::Destroyed}})
        listener(event);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(last_signed_out_at.load(), 0);

    ::testing::internal::CaptureStderr();
    listener({Kind::Focused, true});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kSignedOutLine);
    // The sign-out is taken and logged although the window is gone, as the marker is handled
    // whether or not there is a page to show.
    EXPECT_EQ(last_signed_out_at.load(), 1700000000000);
}

TEST_F(SignoutWatchTest, ForgetHereTakesItsOwnSignOutAsKnownAndReturnsToTheBuiltInAddress) {
    set_marker("1700000000000\n");
    FakeView view;
    ::testing::internal::CaptureStderr();
    forget_here_after_steps(view);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kolva-signin] forget: this app clears its cookies now\n");
    EXPECT_EQ(view.clears, 1);
    // The built-in address, not kStart, which stands for an address given as an argument.
    EXPECT_EQ(view.navigations, std::vector<std::string>{std::string(config::kBuiltinStartAddress)});

    // This shell's own watcher then leaves that sign-out alone.
    ::testing::internal::CaptureStderr();
    // The marker is still in the file, but forgetting raised last_signed_out_at to it, so it is no
    // longer newer.
    EXPECT_TRUE(check_signed_out_elsewhere(view, kStart));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SignoutWatchTest, ChecksAtOnceActOnceAndAnOwnSignOutIsNeverElsewhere) {
    // The focus re-check and the watcher thread meeting one sign-out.
    set_marker("1700000000000\n");
    FakeView view;
    ::testing::internal::CaptureStderr();
    std::atomic<bool> go{false};
    std::vector<std::thread> checks;
    for (int i = 0; i < 8; ++i)
        checks.emplace_back([&] {
            while (!go) std::this_thread::yield();
            // Eight threads make 400 checks of one marker. take_signout() lets a single caller
            // through, so the view must show one clearing and one navigation.
            for (int n = 0; n < 50; ++n) check_signed_out_elsewhere(view, kStart);
        });
    // Releases the waiting threads together, which makes it likelier that they meet on the same
    // marker.
    go = true;
    for (auto& t : checks) t.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kSignedOutLine);
    EXPECT_EQ(view.clears, 1);
    EXPECT_EQ(view.navigations, std::vector<std::string>{kStart});

    // A watcher checking all the while this process signs itself out, over
    // and over, never takes those sign-outs for one made elsewhere.
    ::testing::internal::CaptureStderr();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) check_signed_out_elsewhere(view, kStart);
    });
    FakeView here;
    for (int n = 0; n < 200; ++n) {
        // Lives to the end of the round, so it covers both the writing of the marker and the
        // moment it becomes known. Without it, the watcher could read the marker between the two
        // and act on it.
        OwnSignout own;
        write_signed_out_at(dir_);
        forget_here_after_steps(here);
    }
    done = true;
    watcher.join();
    ::testing::internal::GetCapturedStderr();
    // The one navigation is from the first half of the test; the 200 own sign-outs added none to
    // this view.
    EXPECT_EQ(view.navigations.size(), 1u);
    EXPECT_EQ(here.navigations.size(), 200u);
}

}  // namespace
}  // namespace kolva::signin
