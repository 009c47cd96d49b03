/*
 * Tests the per-device sign-in directory and the two files in it: the lock that keeps processes
 * apart and the marker that holds the last sign-out time. The fixture works in a temporary
 * directory and plants files with chosen ages or contents, then checks the result and what is left
 * on disk. One test forks real processes, because exclusion between processes cannot be shown from
 * one alone.
 */
#include "kolva_signin/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.hpp"

namespace kolva::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SigninDir, IsNamedAfterTheHashOfHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string dir;
    };
    // KOLVA_SIGNIN_DIR is taken as it is, and an empty variable counts as unset. A HOME that is
    // missing, empty or not UTF-8 gives the same name, 84222325. The last case has a hash that
    // starts with 0, which must not be dropped.
    const Case cases[] = {
        {{{"KOLVA_SIGNIN_DIR", "/x/y"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, "/x/y"},
        {{{"KOLVA_SIGNIN_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1"}, {"HOME", "/home/alice"}},
         "/run/user/1/kolva-signin-13a54afa"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}, {"HOME", "/root"}}, "/var/tmp/kolva-signin-d5b83f0a"},
        {{}, "/tmp/kolva-signin-84222325"},
        {{{"HOME", ""}}, "/tmp/kolva-signin-84222325"},
        {{{"HOME", "/home/\xff"}}, "/tmp/kolva-signin-84222325"},
        {{{"HOME", "/home/u2000"}}, "/tmp/kolva-signin-039bbdaf"},
    };
    for (const auto& c : cases) EXPECT_EQ(signin_dir(MapEnv(c.env)), c.dir);
}

class SigninDirTest : public ::testing::Test {
protected:
    std::string lock_path() const { return dir_ + "/device.lock"; }
    std::string marker_path() const { return dir_ + "/signed-out-at"; }

    // Sets access and modification time to `by` before now; a negative value puts them in the
    // future.
    static void age(const std::string& path, std::chrono::seconds by) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= by.count();
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    void plant_lock(std::chrono::seconds age_by) {
        fs::create_directories(dir_);
        // "1" stands for some other holder, so a test can tell from the content whether the lock
        // file was replaced.
        std::ofstream(lock_path()) << "1\n";
        age(lock_path(), age_by);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kolva::testing::TempDir temp_{"kolva-signin-test"};
    // Refers into temp_ and feeds dir_, so these three members must keep their order.
    const fs::path& root_ = temp_.path();
    // Two levels that do not exist yet, so code that needs the directory has to create the parent
    // too.
    const std::string dir_ = (root_ / "a" / "b").string();
};

TEST_F(SigninDirTest, LockMakesTheDirectoryAndHoldsThePid) {
    auto lock = acquire_device_lock(dir_, 0ms);
    ASSERT_TRUE(lock);
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(read(lock_path()), std::to_string(::getpid()) + "\n");
    // The lock is not re-entrant: the same process is refused as well, at once, because the
    // timeout is zero.
    EXPECT_EQ(acquire_device_lock(dir_, 0ms).error().kind, DeviceLockError::Kind::Busy);

    release_device_lock(*lock);
    EXPECT_FALSE(fs::exists(lock_path()));
    // A second release must not remove a lock that another process took since.
    std::ofstream(lock_path()) << "2\n";
    release_device_lock(*lock);
    EXPECT_TRUE(fs::exists(lock_path()));
}

TEST_F(SigninDirTest, LockIsReleasedWhenItsHolderGoesOutOfScope) {
    { ASSERT_TRUE(acquire_device_lock(dir_, 0ms)); }
    // Nothing released the lock by name; destroying the returned holder must have removed the
    // file.
    EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(SigninDirTest, StaleLockIsBrokenAtOnce) {
    // 21 seconds is already stale, while the next test shows that 5 seconds is not.
    plant_lock(21s);
    // No waiting allowed: only breaking the stale file can succeed.
    auto lock = acquire_device_lock(dir_, 0ms);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read(lock_path()), std::to_string(::getpid()) + "\n");
}

TEST_F(SigninDirTest, YoungOrFutureLockEndsBusy) {
    // A file dated 60 seconds ahead, as after a clock change, must count as young and not as
    // stale.
    for (const auto age_by : {5s, 0s, -60s}) {
        plant_lock(age_by);
        const auto lock = acquire_device_lock(dir_, 100ms);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
        // The planted content shows that the other holder's file was left alone.
        EXPECT_EQ(read(lock_path()), "1\n");
    }
}

TEST_F(SigninDirTest, StaleLockThatCannotBeRemovedIsWaitedOn) {
    // Makes device.lock itself a directory with something in it, which a plain file removal cannot
    // delete.
    fs::create_directories(fs::path(lock_path()) / "inside");
    // Must come after the inner directory is made, since adding an entry renews the modification
    // time.
    age(lock_path(), 60s);
    const auto lock = acquire_device_lock(dir_, 100ms);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Busy);
}

TEST_F(SigninDirTest, LockRefusesALinkedDirectory) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(fs::path(dir_).parent_path());
    // Puts a link where the sign-in directory should be; its parent has to exist first.
    fs::create_directory_symlink(root_ / "elsewhere", dir_);
    const auto lock = acquire_device_lock(dir_, 0ms);
    ASSERT_FALSE(lock);
    // Failed and not Busy: waiting would not help here.
    EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Failed);
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "device.lock"));
}

TEST_F(SigninDirTest, ForeignDirectoryIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    fs::create_directories(dir_);
    std::ofstream(marker_path()) << "5\n";
    // Root can still read and write the directory after this, so the refusals below come from the
    // check of its owner and not from file permissions.
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);

    const auto lock = acquire_device_lock(dir_, 0ms);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, DeviceLockError::Kind::Failed);
    // The marker holds 5, yet it reads as 0, the same as no marker.
    EXPECT_EQ(read_signed_out_at(dir_), 0);
    write_signed_out_at(dir_, 100);
    EXPECT_EQ(read(marker_path()), "5\n");
}

// Several processes hammer the lock at once; each writes a record in two
// halves while holding it, so an overlap shows as a half-written record.
TEST_F(SigninDirTest, LockExcludesOtherProcesses) {
    constexpr int kProcesses = 6;
    constexpr int kRounds = 15;
    fs::create_directories(dir_);
    const std::string record = (root_ / "record").string();
    const std::string half(32, 'x');
    // The temporary stream closes at the end of this statement, so the full record is on disk
    // before the first fork.
    std::ofstream(record) << 0 << ' ' << half << half;

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit status of the child: 2 when it got no lock, 3 when it read a torn record.
            int status = 0;
            for (int r = 0; r < kRounds && status == 0; ++r) {
                // Long enough to wait through the turns of the other children, so contention alone
                // should not end in a timeout.
                auto lock = acquire_device_lock(dir_, 30s);
                if (!lock) {
                    status = 2;
                    break;
                }
                int count = -1;
                std::string body;
                std::ifstream(record) >> count >> body;
                // A reader that got in during another's write would see 32 characters or fewer
                // instead of 64.
                if (body != half + half) status = 3;
                {
                    std::ofstream out(record, std::ios::trunc);
                    // The flush puts the first half on disk before the pause; left in the buffer,
                    // it would not be visible to an overlapping process.
                    out << count + 1 << ' ' << half << std::flush;
                    ::usleep(500);
                    out << half;
                }
                // Comes after the block above has closed the stream, which writes the second half;
                // releasing earlier would expose a half record.
                release_device_lock(*lock);
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    // 6 processes times 15 rounds must give 90; a lower count would mean that two holders read the
    // same value.
    EXPECT_EQ(read(record), std::to_string(kProcesses * kRounds) + " " + half + half);
    EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(SigninDirTest, MarkerReadsASignedDecimal) {
    // Surrounding space and one sign are accepted. The largest int64 still reads, one more gives 0
    // instead of being clamped, and malformed text gives 0 too.
    const std::pair<std::string, std::int64_t> cases[] = {
        {" 1700000000123\n", 1700000000123},
        {"+5", 5},
        {"-5", -5},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 0},
        {"12ab", 0},
        {"", 0},
        {"+", 0},
        {"+-5", 0},
        {"1 2", 0},
        {"\xff" "1", 0},
    };
    fs::create_directories(dir_);
    for (const auto& [text, value] : cases) {
        std::ofstream(marker_path(), std::ios::trunc) << text;
        EXPECT_EQ(read_signed_out_at(dir_), value) << text;
    }
    fs::remove(marker_path());
    EXPECT_EQ(read_signed_out_at(dir_), 0);
}

TEST_F(SigninDirTest, MarkerAlwaysGrows) {
    struct Case {
        std::optional<std::string> old;
        std::int64_t now;
        std::string written;
    };
    // The written value is the larger of now and old + 1: 50 gives 100, while 500 gives 501. Junk
    // counts as 0. The largest int64 stays as it is, because adding one would overflow.
    const Case cases[] = {
        {std::nullopt, 100, "100\n"},
        {"50\n", 100, "100\n"},
        {"500\n", 100, "501\n"},   // the clock went back
        {"100\n", 100, "101\n"},   // two sign-outs in one millisecond
        {"junk", 100, "100\n"},
        {"9223372036854775807", 100, "9223372036854775807\n"},
    };
    for (const auto& c : cases) {
        // Starts each case without the directory, so in the first one the write has to create it.
        fs::remove_all(dir_);
        if (c.old) {
            fs::create_directories(dir_);
            std::ofstream(marker_path()) << *c.old;
        }
        write_signed_out_at(dir_, c.now);
        EXPECT_EQ(read(marker_path()), c.written) << c.old.value_or("(none)");
    }
}

TEST_F(SigninDirTest, MarkerLinkIsNotFollowed) {
    fs::create_directories(dir_);
    const fs::path target = root_ / "victim";
    std::ofstream(target) << "precious";
    // The marker's name now leads to a file outside the directory, which neither the read nor the
    // write may reach.
    fs::create_symlink(target, marker_path());
    EXPECT_EQ(read_signed_out_at(dir_), 0);
    write_signed_out_at(dir_, 100);
    EXPECT_EQ(read(target.string()), "precious");
}

}  // namespace
}  // namespace kolva::signin
