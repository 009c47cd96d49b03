// Outside programs start clean and end at their time-out (gently where they
// change state).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "common/process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kolva::Spawn;
using kolva::Stdio;

void write_program(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0755));
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sh(const std::string& script, std::vector<std::string> env = {}) {
    auto out = kolva::capture({"sh", {"-c", script}, Stdio::Inherit, std::move(env), 10s});
    return out ? out->out : "<not started>";
}

TEST(Process, ChildrenStartClean) {
    // What a careless parent would hand down: an open descriptor, an ignored
    // and a blocked signal.
    int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 3);
    signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    // Tested by name: listing the folder would open a descriptor itself.
    EXPECT_EQ(sh("i=0; while [ $i -lt 64 ]; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; i=$((i+1)); done"), "0 1 2 ");
    EXPECT_EQ(sh("readlink /proc/$$/fd/0"), "/dev/null\n");
    // Signals 32 and 33 are the C library's own, which it keeps ignored
    // across the spawn; the child's library sets them up itself.
    auto status = sh("grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr -d '\\t'");
    ASSERT_EQ(status.size(), 48u) << status;
    EXPECT_EQ(status.substr(0, 24), "SigBlk:0000000000000000\n");
    EXPECT_EQ(status.substr(24, 7), "SigIgn:");
    EXPECT_EQ(std::stoull(status.substr(31, 16), nullptr, 16) & ~0x180000000ull, 0u) << status;
    EXPECT_EQ(sh("echo \"$KOLVA_A-$HOME\"", {"KOLVA_A=1", "HOME=/nowhere"}), "1-/nowhere\n");
    close(leaked);
}

TEST(Process, TimeOutsKillTheProgram) {
    ::testing::internal::CaptureStderr();
    auto waited = kolva::run_and_wait({"sleep", {"30"}, Stdio::Null, {}, 100ms});
    ASSERT_TRUE(waited);
    EXPECT_TRUE(waited->timed_out);
    EXPECT_EQ(waited->status, -1);

    // Output before the time-out is dropped with the program.
    auto captured = kolva::capture({"sh", {"-c", "echo early; sleep 30"}, Stdio::Inherit, {}, 100ms});
    ASSERT_TRUE(captured);
    EXPECT_TRUE(captured->exit.timed_out);
    EXPECT_EQ(captured->out, "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "process: sleep ran past its 100 ms time-out: sent SIGKILL\n"
                                                        "process: sh ran past its 100 ms time-out: sent SIGKILL\n");

    auto quick = kolva::run_and_wait({"sh", {"-c", "exit 3"}, Stdio::Null, {}, 10s});
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 3);
    EXPECT_FALSE(quick->timed_out);
}

TEST(Process, ProgramsThatChangeStateAreEndedGently) {
    const kolva::testing::TempDir temp("kolva-process-test");
    const fs::path& dir = temp.path();
    // Both note SIGTERM in their log. One then ends, after a mebibyte of
    // output that the runner must take from it while it ends; the other runs
    // on until SIGKILL.
    const std::string note = "trap 'echo TERM >> \"$0.log\"";
    const std::string ends = note + "; head -c 1048576 /dev/zero; kill $!; exit 0' TERM\n"
                                    "echo ready >> \"$0.log\"\nsleep 30 & wait $!\n";
    const std::string stays = note + "' TERM\necho ready >> \"$0.log\"\nwhile :; do sleep 1 & wait $!; done\n";
    struct Case {
        std::string program;
        const std::string& body;
        bool capture;
        std::chrono::milliseconds grace;  // short for the one that stays; the other never needs its grace
    };
    const Case cases[] = {
        {"ends", ends, false, 5s}, {"ends-captured", ends, true, 5s},
        {"stays", stays, false, 500ms}, {"stays-captured", stays, true, 500ms}};
    ::testing::internal::CaptureStderr();
    std::vector<std::future<kolva::Exit>> runs;
    for (const Case& c : cases) {
        write_program(dir / c.program, c.body);
        runs.push_back(std::async(std::launch::async, [&c, program = (dir / c.program).string()] {
            Spawn spawn{program, {}, Stdio::Null, {}, 500ms, c.grace};
            if (!c.capture) return kolva::run_and_wait(spawn).value_or(kolva::Exit{});
            auto captured = kolva::capture(spawn);
            EXPECT_EQ(captured ? captured->out : "<not started>", "");  // dropped at the time-out
            return captured ? captured->exit : kolva::Exit{};
        }));
    }
    std::vector<kolva::Exit> exits;
    for (auto& run : runs) exits.push_back(run.get());
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string program = (dir / c.program).string();
        EXPECT_TRUE(exits[i].timed_out) << program;
        EXPECT_EQ(exits[i].status, -1) << program;
        EXPECT_EQ(read_text(program + ".log"), "ready\nTERM\n") << program;
        const std::string term = "process: " + program + " ran past its 500 ms time-out: sent SIGTERM\n";
        const std::string kill = "process: " + program + " still ran " + std::to_string(c.grace.count()) +
                                 " ms after SIGTERM: sent SIGKILL\n";
        EXPECT_TRUE(log.contains(term)) << log;
        EXPECT_EQ(log.contains(kill), &c.body == &stays) << log;
    }
}

TEST(Process, TextsWithANulByteNeverReachAProgram) {
    const std::string nul("a\0b", 3);
    for (const Spawn& spawn : {Spawn{"echo", {nul}}, Spawn{nul, {}}, Spawn{"echo", {}, Stdio::Inherit, {"X=" + nul}}}) {
        EXPECT_EQ(kolva::run_and_wait(spawn).error(), "Invalid argument (os error 22)");
        EXPECT_EQ(kolva::spawn_detached(spawn).error(), "Invalid argument (os error 22)");
        EXPECT_FALSE(kolva::capture(spawn));
        EXPECT_EQ(kolva::capture_or_fail(spawn).error(), "Invalid argument (os error 22)");
    }
    EXPECT_EQ(kolva::run_and_capture("/no/such/program", {}), "");
    EXPECT_EQ(kolva::capture_or_fail({"/no/such/program"}).error(), "No such file or directory (os error 2)");
}

}  // namespace
