// The security suite's commands through the real dispatcher, in the build of
// the security-suite panel, with a SecurityState that the test registers (no
// build does). The application's thread reads files as an unprivileged user
// would, and the whole test runs in network and mount namespaces of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/process.hpp"
#include "fw/handles.hpp"
#include "isolation.hpp"
#include "security_suite/family.hpp"
#include "security_suite/scan.hpp"
#include "security_suite/state.hpp"
#include "shell_host.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using kolva::security_suite::SecurityState;
using kolva::testing::ShellHost;

namespace {

// A std::string of its own, so that the tests can join it with filler before and after it.
const std::string kSig(kolva::security_suite::kSignature);

// A file that cannot be opened reads as an empty string, so a missing copy shows as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so a command
// called next sees all the bytes. An existing file is replaced. A failed write is not reported
// here.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One finding as av_scan and usb_scan list it; the path has to match the text that the command
// builds, character for character.
fw::Json hit(const fs::path& path) { return {{"path", path.string()}, {"signature", "EICAR-Test-File"}}; }

// The elements of a JSON array, in an order of their own (the listing order
// of folders and the quarantine's order are the system's).
std::multiset<std::string> as_set(const fw::Json& array) {
    // A multiset and not a set: an entry listed twice stays twice, so a scan that reports one file
    // two times does not compare equal.
    std::multiset<std::string> out;
    for (const auto& item : array) out.insert(item.dump());
    return out;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // literals. The old value is copied before setenv, which may invalidate what getenv returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again and not left empty; the optional keeps
    // the two cases apart.
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Gives each test a fresh folder, state and host. The state is shared between the test and the
// application, so a test can reach behind the commands, as the poisoned lock test does.
class SecuritySuite : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither "store" nor "quarantine" exists yet: the quarantine test finds its copies there
        // without having made the folders, so the command has to create both levels.
        state = std::make_shared<SecurityState>((root / "store" / "quarantine").string());
        // The capture copies the shared pointer, so the callback does not depend on the fixture
        // object. The override is dropped in this callback because a test run as root could
        // otherwise read the files whose permissions ScannedTree takes away.
        shell = std::make_unique<ShellHost>([state = state](fw::App app) {
            app.manage(state);
            kolva::security_suite::testing::drop_file_override();
        });
    }
    // The host ends first, while the state and the folder that its commands use are still there.
    void TearDown() override { shell.reset(); }

    fw::Result<fw::Json> call(std::string_view name, fw::Json args = fw::Json::object()) {
        return shell->call(name, std::move(args));
    }
    // For commands that must succeed. The error text is read only when the check fails; the test
    // then goes on with a JSON null, so later comparisons fail too but nothing throws for want of
    // a value.
    fw::Json ok(std::string_view name, fw::Json args = fw::Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer.value_or(nullptr);
    }
    // For a command that might never end. The host's call waits for the
    // main thread, so the bound is kept here; without an answer the
    // application's thread stays taken and the host could not stop, so the
    // test process ends there, failed.
    fw::Json ends(std::string_view name, const fw::Json& args) {
        // The references in the lambda stay valid because this function leaves only after the call
        // has ended, or not at all.
        auto answer = std::async(std::launch::async, [&] { return call(name, args); });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::cerr << name << " " << args.dump() << " did not end\n";
            // Returning or throwing would not do: the destructor of a future from std::async waits
            // for its thread, so the test would hang after all. _Exit runs no destructors, which
            // also means that the temporary folder is left behind.
            std::_Exit(1);
        }
        auto result = answer.get();
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result.value_or(nullptr);
    }

    // Declared first because root is made from it, and so destroyed last, after the host and the
    // state that work inside the folder.
    kolva::testing::TempDir dir{"kolva-security-test"};
    const fs::path root = dir.path();
    std::shared_ptr<SecurityState> state;
    std::unique_ptr<ShellHost> shell;
};

TEST(SecuritySuiteWithoutState, EveryCommandAsksForItsStateFirst) {
    ShellHost shell;
    const kolva::Family& family = kolva::security_suite::family();
    // Pins the size of the family: a command added or dropped has to change this number as well,
    // and the loop below then covers it.
    EXPECT_EQ(family.commands.size(), 23u);
    for (const auto& row : family.commands) {
        EXPECT_EQ(row.runs, kolva::Runs::Main) << row.name;
        // No arguments at all: the state is missing before any key is.
        EXPECT_EQ(shell.call(row.name).error(),
                  fmt::format("state not managed for field `state` on command `{}`. You must call `.manage()` "
                              "before using this command",
                              row.name));
    }
}

// The steps share one state and run in order, so each answer builds on the ones before. Shield
// folders are compared as plain text: adding "/media/usb" twice keeps one entry, "/media/usb/" is
// a second one, and removing the first leaves the second. Removing a folder that is not listed is
// no error and answers the unchanged list.
TEST_F(SecuritySuite, KeepsTheSwitchAndShieldAndEchoesTheRest) {
    struct Step {
        const char* command;
        fw::Json args;
        fw::Json answer;
    };
    const auto fresh = fw::Json::parse(R"({"quarantine_count":0,"rt_dirs":[],"rt_on":false,"shield":[]})");
    const Step steps[] = {
        {"status", {}, fresh},
        {"rt_protect", {{"on", true}}, {{"dirs", fw::Json::array()}, {"on", true}}},
        {"shield_add", {{"folder", "/media/usb"}}, {{"folders", {"/media/usb"}}}},
        {"shield_add", {{"folder", "/media/usb"}}, {{"folders", {"/media/usb"}}}},
        {"shield_add", {{"folder", "/media/usb/"}}, {{"folders", {"/media/usb", "/media/usb/"}}}},
        {"shield_add", {{"folder", ""}}, {{"folders", {"/media/usb", "/media/usb/", ""}}}},
        {"shield_remove", {{"folder", "/home"}}, {{"folders", {"/media/usb", "/media/usb/", ""}}}},
        {"shield_remove", {{"folder", "/media/usb"}}, {{"folders", {"/media/usb/", ""}}}},
        {"shield_folders", {}, {{"folders", {"/media/usb/", ""}}}},
        {"status", {}, {{"quarantine_count", 0}, {"rt_dirs", fw::Json::array()}, {"rt_on", true},
                        {"shield", {"/media/usb/", ""}}}},
        {"rt_protect", {{"on", false}}, {{"dirs", fw::Json::array()}, {"on", false}}},
        {"schedule_add", {{"mode", ""}, {"time", ""}}, {{"added", {{"mode", ""}, {"time", ""}}}}},
        {"schedule_add", {{"mode", "quick"}, {"time", "03:00"}}, {{"added", {{"mode", "quick"}, {"time", "03:00"}}}}},
        {"schedule", {}, {{"items", fw::Json::array()}}},
        {"schedule_remove", {{"id", "7"}}, {{"removed", "7"}}},
        {"exclusion_add", {{"path", "/home/u/vm"}}, {{"added", "/home/u/vm"}}},
        {"exclusions", {}, {{"paths", fw::Json::array()}}},
        {"exclusion_remove", {{"path", "/nowhere"}}, {{"removed", "/nowhere"}}},
        {"history", {}, {{"events", fw::Json::array()}}},
    };
    // A step written with {} holds a JSON null, which is replaced by an empty object here, since
    // the commands take their arguments as an object.
    for (const auto& step : steps)
        EXPECT_EQ(ok(step.command, step.args.is_null() ? fw::Json::object() : step.args), step.answer)
            << step.command << " " << step.args.dump();
}

// The order of checks decides which error the page sees: with the lock unusable, a missing key or
// a wrong type is still reported as such, and only well-formed calls get as far as "busy".
TEST_F(SecuritySuite, ArgumentsComeBeforeTheLockAndAPoisonedLockAnswersBusy) {
    try {
        // The guard must be alive when the exception is thrown: unwinding through it is what
        // poisons the lock. The catch only keeps the exception from ending the test.
        auto records = state->records.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    struct Case {
        const char* command;
        fw::Json args;
        std::string error;
    };
    // The port 65536 is one more than a u16 can hold, so it fails as an argument and never reaches
    // the lock. "Quick" shows that scan modes are matched with their exact case.
    const Case cases[] = {
        {"status", fw::Json::object(), "busy"},
        {"shield_add", {{"folder", "/x"}}, "busy"},
        {"fw_set_rule", {{"name", "n"}, {"action", "allow"}, {"port", nullptr}}, "busy"},
        {"av_quarantine_list", fw::Json::object(), "busy"},
        {"shield_add", fw::Json::object(), "command shield_add missing required key folder"},
        {"schedule_add", {{"time", "1"}}, "command schedule_add missing required key mode"},
        {"schedule_remove", {{"id", 5}},
         "invalid args `id` for command `schedule_remove`: invalid type: integer `5`, expected a string"},
        {"rt_protect", {{"on", "yes"}},
         "invalid args `on` for command `rt_protect`: invalid type: string \"yes\", expected a boolean"},
        {"fw_set_rule", {{"name", "n"}, {"action", "allow"}, {"port", 65536}},
         "invalid args `port` for command `fw_set_rule`: invalid value: integer `65536`, expected u16"},
        {"av_scan", {{"mode", "Quick"}}, "unknown scan mode"},  // av_scan takes no lock
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command;
    // A root that does not exist is no error: it counts as one scanned entry without a finding.
    // That the call answers at all shows that av_scan does not need the lock.
    EXPECT_EQ(ok("av_scan", {{"mode", "custom"}, {"path", (root / "none").string()}})["scanned"], 1);
    // The lock is still poisoned after all the calls, so none of them repaired it on the way and
    // each "busy" above had the same cause.
    EXPECT_TRUE(state->records.poisoned());
}

// A tree with the signature over the edge of a read piece, links, link
// cycles, a pipe, a device, and a file and a folder that cannot be read.
class ScannedTree : public SecuritySuite {
protected:
    // The base set-up has to come first, since it starts the host. Permissions are taken away
    // last, after the contents are written, because a folder without permissions would refuse an
    // ordinary user the file inside it.
    void SetUp() override {
        SecuritySuite::SetUp();
        tree = root / "tree";
        fs::create_directories(tree / "sub" / "deep");
        write_file(tree / "clean.txt", "nothing to see");
        // With 65536 - 34 = 65502 bytes of filler, the first 34 bytes of the signature lie before
        // the 64 KiB mark and the rest after it. A search that looks at each piece by itself,
        // without carrying the end of the last one over, would miss it.
        write_file(tree / "straddle.bin", std::string(64 * 1024 - 34, 'x') + kSig + "tail");
        write_file(tree / "sub" / "deep" / "infected.txt", kSig);
        // Link targets are relative to the folder that holds the link: "up" leads from sub back to
        // tree, and "loop" below leads from tree to itself. A walk that follows links without
        // remembering the folders it has been in would go round for ever.
        fs::create_directory_symlink("..", tree / "sub" / "up");
        fs::create_directory_symlink(".", tree / "loop");
        fs::create_symlink("sub/deep/infected.txt", tree / "link");
        fs::create_symlink("missing", tree / "broken");
        ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
        // Reading this one never reaches an end, so a scan that opened it would not finish.
        fs::create_symlink("/dev/zero", tree / "zero");
        write_file(tree / "locked.txt", kSig);
        fs::permissions(tree / "locked.txt", fs::perms::none);
        fs::create_directory(tree / "closed");
        write_file(tree / "closed" / "inner.txt", kSig);
        fs::permissions(tree / "closed", fs::perms::none);
    }

    fs::path tree;
};

TEST_F(ScannedTree, AvScanWalksItAllOnceAndReadsOnlyWhatItMay) {
    // A root with a trailing slash gets no second one in the paths under it.
    auto report = ok("av_scan", {{"mode", "custom"}, {"path", tree.string() + "/"}});
    EXPECT_EQ(report["mode"], "custom");
    EXPECT_EQ(report["root"], tree.string() + "/");
    // clean.txt, straddle.bin, infected.txt, link, broken, fifo, zero, locked.txt;
    // not the folders, not what lies in "closed", nothing twice through "loop" or "up".
    EXPECT_EQ(report["scanned"], 8);
    // "link" and infected.txt are the same content under two paths and count twice: folders are
    // visited once, but files are not matched up with each other. locked.txt holds the signature
    // too, yet it cannot be read, so it adds to the scanned number and not to this one.
    EXPECT_EQ(report["infected"], 3);
    EXPECT_EQ(as_set(report["files"]),
              as_set({hit(tree / "straddle.bin"), hit(tree / "sub/deep/infected.txt"), hit(tree / "link")}));
}

TEST_F(ScannedTree, UsbScanLooksAtTheDirectEntriesOnly) {
    auto report = ok("usb_scan", {{"path", tree.string()}});
    EXPECT_EQ(report["path"], tree.string());
    // Every entry counts once, the folders "sub", "loop" and "closed" included.
    EXPECT_EQ(report["scanned"], 10);
    // sub/deep/infected.txt does not appear under its own path because the folder is not entered;
    // its content is found through "link", which is a direct entry.
    EXPECT_EQ(as_set(report["infected"]), as_set({hit(tree / "straddle.bin"), hit(tree / "link")}));

    // A path that is a file or does not exist answers like an empty folder, with zero scanned, and
    // not with an error.
    for (auto path : {tree / "clean.txt", root / "missing"})
        EXPECT_EQ(ok("usb_scan", {{"path", path.string()}}),
                  (fw::Json{{"infected", fw::Json::array()}, {"path", path.string()}, {"scanned", 0}}));
}

// The command has no error for a path it cannot look into: a pipe, a device, a folder, a missing
// file and one without read permission all answer false with a null signature. locked.txt does
// hold the signature, so false here means that none was found, not that the content was read.
TEST_F(ScannedTree, DownloadCheckTestsOneFile) {
    const std::pair<const char*, bool> cases[] = {
        {"straddle.bin", true}, {"link", true}, {"clean.txt", false}, {"fifo", false},
        {"zero", false},        {"locked.txt", false}, {"missing", false}, {"sub", false},
    };
    for (const auto& [name, infected] : cases) {
        std::string path = (tree / name).string();
        EXPECT_EQ(ok("download_check", {{"path", path}}),
                  (fw::Json{{"infected", infected},
                            {"path", path},
                            {"signature", infected ? fw::Json("EICAR-Test-File") : fw::Json(nullptr)}}))
            << name;
    }
}

// The kernel's own file systems reached through links: /proc alone holds a
// link back to "/" for every process and a 256 GiB page map.
TEST_F(SecuritySuite, ScansNeitherEnterNorReadTheKernelsFileSystems) {
    const fs::path tree = root / "tree";
    fs::create_directory(tree);
    write_file(tree / "infected.txt", kSig);
    fs::create_directory_symlink("/proc", tree / "proc");
    fs::create_directory_symlink("/sys", tree / "sys");
    fs::create_symlink("/proc/self/pagemap", tree / "pagemap");
    const std::string pagemap = (tree / "pagemap").string();

    // The two folders count nothing; the page map counts, unread.
    EXPECT_EQ(ends("av_scan", {{"mode", "custom"}, {"path", tree.string()}}),
              (fw::Json{{"files", {hit(tree / "infected.txt")}}, {"infected", 1}, {"mode", "custom"},
                        {"root", tree.string()}, {"scanned", 2}}));
    EXPECT_EQ(ends("av_scan", {{"mode", "custom"}, {"path", pagemap}}),
              (fw::Json{{"files", fw::Json::array()}, {"infected", 0}, {"mode", "custom"}, {"root", pagemap},
                        {"scanned", 1}}));
    // Four direct entries: infected.txt, proc, sys and pagemap. Unlike av_scan above, usb_scan
    // counts the links to folders as well.
    EXPECT_EQ(ends("usb_scan", {{"path", tree.string()}}),
              (fw::Json{{"infected", {hit(tree / "infected.txt")}}, {"path", tree.string()}, {"scanned", 4}}));
    EXPECT_EQ(ends("download_check", {{"path", pagemap}}),
              (fw::Json{{"infected", false}, {"path", pagemap}, {"signature", nullptr}}));
}

// A thread that opens a pipe for writing, which blocks until someone opens
// it for reading; it is let go in the end by a reader that stays open until
// the thread is done, however late its open came.
class BlockedWriter {
public:
    // The thread uses the other two members as soon as it starts, so they are declared before it
    // and are ready by then. It also holds a pointer to this object, which therefore must stay
    // where it is.
    explicit BlockedWriter(fs::path fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              tid_ = gettid();
              fw::Fd end(open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
          }) {}
    ~BlockedWriter() {
        // With O_NONBLOCK this open returns at once even if the writer has not arrived yet.
        // Without it, a writer that some command had already released would leave the destructor
        // waiting for ever.
        fw::Fd reader(open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        thread_.join();
    }

    // Whether the thread is still waiting inside its open.
    bool blocked() const {
        // The first word of this file is the number of the system call in which the thread is
        // blocked, or "running". Once the thread has ended, the file cannot be opened and the word
        // stays empty, so the answer is false.
        std::ifstream in(fmt::format("/proc/self/task/{}/syscall", tid_.load()));
        std::string call;
        in >> call;
        // The C library's open enters the kernel as openat, hence this number and not SYS_open.
        return call == std::to_string(SYS_openat);
    }
    bool wait_until_blocked() const {
        for (int i = 0; i < 5000; ++i) {
            // Zero means that the thread has not stored its id yet, and there is no such task to
            // look up. With 5000 tries of a millisecond each, the wait gives up after five seconds
            // or a little more.
            if (tid_ != 0 && blocked()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    fs::path fifo_;
    // Written by the new thread and read by the test's thread, hence atomic.
    std::atomic<pid_t> tid_ = 0;
    std::thread thread_;
};

TEST_F(SecuritySuite, NoCommandOpensAPipeOrADevice) {
    const fs::path tree = root / "tree";
    fs::create_directory(tree);
    write_file(tree / "infected.txt", kSig);
    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
    BlockedWriter writer(tree / "fifo");
    // Without this wait the writer might not have reached its open yet, and the last check would
    // say nothing about the commands. Once it blocks, any open for reading releases it for good,
    // so one look at the end covers every call in between.
    ASSERT_TRUE(writer.wait_until_blocked());
    // A null device node of the test's own, so that nobody else's use of the
    // device shows; an open or a read of it does.
    fw::Fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    // Making a device node needs a privilege that the test may lack. In that case, the pipe is
    // still tested and the expected counts shrink with it.
    const bool node = mknod((tree / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (node) {
        fs::create_symlink("null", tree / "null-link");
        // The watch is on the node itself, not on its name, so an open through null-link is
        // noticed as well.
        ASSERT_GE(inotify_add_watch(watch.get(), (tree / "null").c_str(), IN_OPEN | IN_ACCESS), 0);
    } else {
        std::cerr << "no device node here (" << std::strerror(errno) << "): only the pipe is tested\n";
    }
    // infected.txt and the pipe, plus the node and its link where they could be made. All of them
    // count as scanned, though only infected.txt may be opened.
    const std::uint64_t entries = node ? 4 : 2;

    EXPECT_EQ(ok("av_scan", {{"mode", "custom"}, {"path", tree.string()}})["scanned"], entries);
    EXPECT_EQ(ok("usb_scan", {{"path", tree.string()}})["scanned"], entries);
    for (const char* name : {"fifo", "null", "null-link"}) {
        if (!node && name != std::string_view("fifo")) continue;
        const std::string path = (tree / name).string();
        EXPECT_EQ(ok("download_check", {{"path", path}})["infected"], false) << name;
        EXPECT_EQ(call("av_quarantine", {{"path", path}}).error(), "cannot read file") << name;
    }
    EXPECT_TRUE(writer.blocked()) << "the pipe was opened for reading";
    // Room for one event with the longest possible name. A read into too small a buffer fails as
    // well, and the check below would then pass although an event was waiting.
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    // The descriptor does not block, so with no event queued the read fails at once; a positive
    // result is the size of an event, which means that the node was opened or read.
    EXPECT_LT(read(watch.get(), event, sizeof event), 0) << "the device node was opened";
}

// The quick and full modes take the home folder and ignore the path they are given. The custom
// mode takes the path, and with null it takes the current folder, written as ".", which is why the
// finding is "./y.com" and not an absolute path.
TEST_F(SecuritySuite, ScanModesChooseTheRoot) {
    fs::create_directories(root / "home" / "docs");
    write_file(root / "home" / "docs" / "x.com", kSig);
    fs::create_directory(root / "cwd");
    write_file(root / "cwd" / "y.com", kSig);
    // The current folder belongs to the whole process and is put back at the end; otherwise the
    // tests that follow would start in a folder that is deleted with this fixture.
    const fs::path before = fs::current_path();
    fs::current_path(root / "cwd");
    ScopedEnv home("HOME", (root / "home").string());

    for (const char* mode : {"quick", "full"}) {
        auto report = ok("av_scan", {{"mode", mode}, {"path", "/ignored"}});
        EXPECT_EQ(report["root"], (root / "home").string());
        EXPECT_EQ(report["files"], fw::Json::array({hit(root / "home" / "docs" / "x.com")}));
    }
    auto here = ok("av_scan", {{"mode", "custom"}, {"path", nullptr}});
    EXPECT_EQ(here, (fw::Json{{"files", {hit("./y.com")}}, {"infected", 1}, {"mode", "custom"}, {"root", "."},
                              {"scanned", 1}}));
    // Set directly, without a second guard: the guard above still holds the value from before the
    // test and restores that one when it goes.
    setenv("HOME", "", 1);
    EXPECT_EQ(ok("av_scan", {{"mode", "quick"}}),
              (fw::Json{{"files", fw::Json::array()}, {"infected", 0}, {"mode", "quick"}, {"root", ""},
                        {"scanned", 1}}));
    fs::current_path(before);
}

TEST_F(SecuritySuite, QuarantineCopiesListsDeletesAndRestores) {
    const fs::path folder = root / "store" / "quarantine";
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    write_file(root / "a" / "report.txt", "first");
    write_file(root / "b" / "report.txt", "second copy");
    write_file(root / "empty.txt", "");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    const std::string a = (root / "a" / "report.txt").string(), b = (root / "b" / "report.txt").string();

    EXPECT_EQ(ok("av_quarantine", {{"path", a}}),
              (fw::Json{{"original", a}, {"quarantined", "report.txt"}, {"size", 5}}));
    EXPECT_EQ(read_file(folder / "report.txt"), "first");
    // The same name from another folder takes the record's place, and the copy's.
    EXPECT_EQ(ok("av_quarantine", {{"path", b}})["size"], 11);
    EXPECT_EQ(read_file(folder / "report.txt"), "second copy");
    // Quarantining copies: both originals are still in place with their content.
    EXPECT_EQ(read_file(a), "first");
    EXPECT_EQ(read_file(b), "second copy");
    EXPECT_EQ(ok("av_quarantine", {{"path", (root / "empty.txt").string()}})["size"], 0);
    for (auto path : {root / "a", root / "fifo", root / "missing"})
        EXPECT_EQ(call("av_quarantine", {{"path", path.string()}}).error(), "cannot read file") << path;

    // Three files were taken in but two records remain, report.txt from b and empty.txt; the three
    // refused paths left nothing behind.
    EXPECT_EQ(ok("status")["quarantine_count"], 2);
    EXPECT_EQ(as_set(ok("av_quarantine_list")["items"]),
              as_set({{{"name", "report.txt"}, {"original", b}, {"size", 11}},
                      {{"name", "empty.txt"}, {"original", (root / "empty.txt").string()}, {"size", 0}}}));

    EXPECT_EQ(call("av_quarantine_delete", {{"name", "Report.txt"}}).error(), "not quarantined");
    EXPECT_EQ(ok("av_quarantine_delete", {{"name", "empty.txt"}}), (fw::Json{{"deleted", "empty.txt"}}));
    EXPECT_EQ(call("av_quarantine_delete", {{"name", "empty.txt"}}).error(), "not quarantined");
    EXPECT_TRUE(fs::exists(folder / "empty.txt"));  // the copy stays

    // With the file gone, the content checked below can come only from the restore; left in place,
    // it would match even if nothing had been written.
    fs::remove(b);
    EXPECT_EQ(ok("av_quarantine_restore", {{"name", "report.txt"}}), (fw::Json{{"restored", "report.txt"}, {"to", b}}));
    EXPECT_EQ(read_file(b), "second copy");
    // A restore uses the record up, so a second one finds nothing. With empty.txt deleted before,
    // the list is empty now.
    EXPECT_EQ(call("av_quarantine_restore", {{"name", "report.txt"}}).error(), "not quarantined");
    EXPECT_EQ(ok("av_quarantine_list"), (fw::Json{{"items", fw::Json::array()}}));
}

TEST_F(SecuritySuite, NetInspectListsTheConnectionsThisTestOpened) {
    // The answer is compared as a complete set, which works only in a network where no other
    // program has connections.
    REQUIRE_ISOLATION();
    // The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
    // lambda that returns one.
    auto socket_on = [](int type) {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        return fw::Fd(fd);
    };
    auto address = [](const char* ip, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    };
    auto name_of = [](int fd) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
    };
    fw::Fd listener = socket_on(SOCK_STREAM);
    // Port 0 lets the kernel pick a free port; getsockname reads back which one it was, so that
    // the client can connect to it.
    sockaddr_in any = address("127.0.0.1", 0);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    sockaddr_in server = address("127.0.0.1", 0);
    socklen_t size = sizeof server;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&server), &size);
    fw::Fd client = socket_on(SOCK_STREAM);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    // Until it is accepted, the server's end of the connection belongs to no descriptor, so ss
    // could name no process for it and the check of the pid would fail.
    fw::Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    fw::Fd udp = socket_on(SOCK_DGRAM);
    sockaddr_in peer = address("127.0.0.2", 9);
    // Connecting a UDP socket sends nothing and only fixes the peer, so nobody has to listen at
    // that address. It is enough for ss to list the socket as established.
    ASSERT_EQ(connect(udp.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);

    auto answer = ok("net_inspect");
    EXPECT_EQ(answer["engine"], "ss");
    // The listening socket is not established; the three others are.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : answer["connections"]) {
        seen.emplace(row["local"], row["remote"]);
        // The comma is part of the search, so that process 12 is not taken for process 123.
        EXPECT_NE(row["pid"].get<std::string>().find("pid=" + std::to_string(getpid()) + ","), std::string::npos)
            << row.dump();
    }
    // The listener's address serves for the accepted socket too, since both share the same local
    // address and port. The TCP connection thus appears twice, once from each end.
    const std::string server_side = name_of(listener.get());
    EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{
                        {name_of(client.get()), server_side},
                        {server_side, name_of(client.get())},
                        {name_of(udp.get()), "127.0.0.2:9"}}));
}

TEST_F(SecuritySuite, WithoutTheirProgramsTheOutsideCommandsAnswerEmpty) {
    fs::create_directory(root / "no-programs");
    // The host is already running when PATH changes, so the commands must look their programs up
    // at the time of the call. A program that is not found is no error for them: the lists are
    // empty, and fw_set_rule still echoes the request.
    ScopedEnv path("PATH", (root / "no-programs").string());
    EXPECT_EQ(ok("net_inspect"), (fw::Json{{"connections", fw::Json::array()}, {"engine", "ss"}}));
    EXPECT_EQ(ok("fw_rules"), (fw::Json{{"engine", "ufw"}, {"rules", fw::Json::array()}}));
    EXPECT_EQ(ok("fw_set_rule", {{"name", "web"}, {"action", "allow"}, {"port", 8080}}),
              (fw::Json{{"action", "allow"}, {"engine", "ufw"}, {"set", "web"}}));
    EXPECT_EQ(ok("av_update"), (fw::Json{{"message", "offline \u2014 last signatures kept"},
                                         {"mirror", "https://app.kolva.io/clamav"},
                                         {"online", false}}));
}

// What ss, ufw and curl print is split and trimmed at Unicode white space.
TEST_F(SecuritySuite, OutsideProgramsPrintInUnicodeWhiteSpace) {
    const fs::path bin = root / "unicode-programs";
    fs::create_directory(bin);
    // The output lies in a file of its own, so its bytes need no shell quoting. The script calls
    // cat by its full path because PATH holds nothing but this folder.
    auto fake = [&](const char* name, const std::string& output) {
        write_file(bin / (std::string(name) + ".txt"), output);
        write_file(bin / name, "#!/bin/sh\nexec /bin/cat \"${0%/*}/" + std::string(name) + ".txt\"\n");
        fs::permissions(bin / name, fs::perms(0755));
    };
    // Seven fields: protocol, state, two queue sizes, local address, remote address and users. An
    // em space followed by a plain space is one gap and makes no empty field, and U+2028 does not
    // end the row. The zero width space U+200B is not white space, so it stays inside the users
    // field.
    fake("ss",
         "tcp\u3000ESTAB\u00a00 0\u2003 10.0.0.5:51234\u2028\u2029"
         "93.184.216.34:443\u205fusers:((\"a\u200bb\",pid=812,fd=41))\u3000\n");
    // Only the ends of a row are trimmed: the runs of spaces between the columns are still there
    // in the expected rules. The status line is not an allow rule and is left out.
    fake("ufw",
         "Status: active\n\u00a022/tcp   ALLOW IN   Anywhere\u3000\n\u2003\u1680 8080   ALLOW IN   Anywhere\u2028\n");
    fake("curl", "\u00a0200\u3000");
    ScopedEnv path("PATH", bin.string());
    EXPECT_EQ(ok("net_inspect")["connections"],
              fw::Json::array({fw::Json{{"local", "10.0.0.5:51234"},
                                        {"pid", "users:((\"a\u200bb\",pid=812,fd=41))"},
                                        {"remote", "93.184.216.34:443"}}}));
    EXPECT_EQ(ok("fw_rules")["rules"], fw::Json::array({fw::Json{{"rule", "22/tcp   ALLOW IN   Anywhere"}},
                                                        fw::Json{{"rule", "8080   ALLOW IN   Anywhere"}}}));
    EXPECT_EQ(ok("av_update")["online"], true);
}

// The real ufw where it can run: as root, in this test's own network, with
// copies of its configuration over the machine's (quiet: no kernel log, no
// kernel modules). Elsewhere a stand-in on a private PATH that keeps the
// rules it is given and lists them as ufw does (IPv4 only).
class Firewall : public SecuritySuite {
protected:
    void SetUp() override {
        SecuritySuite::SetUp();
        // Isolation is asked first, and the short circuit matters: use_real_ufw mounts over /etc
        // and enables a firewall, which must not happen in the machine's own namespaces.
        if (!(kolva::security_suite::testing::isolation_failure().empty() && fs::exists("/usr/sbin/ufw") &&
              use_real_ufw()))
            use_fake_ufw();
    }
    // The mounts go first, since their sources lie in the temporary folder that is removed later.
    // This also runs after use_real_ufw has already unmounted, or when nothing was mounted.
    void TearDown() override {
        unmount();
        path.reset();
        SecuritySuite::TearDown();
    }

    // False when ufw cannot run here (a kernel without netfilter, say).
    bool use_real_ufw() {
        const fs::path copy = root / "ufw";
        fs::create_directory(copy);
        fs::copy("/etc/ufw", copy / "etc", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::copy_file("/etc/default/ufw", copy / "default");
        set_line(copy / "etc" / "ufw.conf", "LOGLEVEL=", "LOGLEVEL=off");
        set_line(copy / "default", "IPT_MODULES=", "IPT_MODULES=\"\"");
        write_file(copy / "lock", "");
        // Stops at the first mount that fails; those made before it are taken back by unmount
        // below. The lock file is covered only if it exists, because a bind mount needs something
        // to be mounted on.
        bool ready = bind(copy / "etc", "/etc/ufw") && bind(copy / "default", "/etc/default/ufw") &&
                     (!fs::exists("/run/ufw.lock") || bind(copy / "lock", "/run/ufw.lock"));
        if (ready) {
            // --force keeps ufw from asking for confirmation, which nobody could give here.
            // Success is judged by the exit status, as a kernel without the needed support shows
            // itself only at this point.
            auto enabled = kolva::run_and_wait(
                {"ufw", {"--force", "enable"}, kolva::Stdio::Null, {}, std::chrono::seconds(60)});
            if (enabled && enabled->status == 0) return true;
        }
        std::cerr << "ufw cannot run here: the test uses a stand-in\n";
        unmount();
        return false;
    }

    void unmount() {
        // Last made, first removed. MNT_DETACH takes a mount away even while something still uses
        // it, and clearing the list makes a second call do nothing.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        mounts.clear();
    }

    void use_fake_ufw() {
        fs::create_directory(root / "bin");
        // Accepts exactly the two forms that the commands use. "allow from any to any port 8080"
        // is seven arguments, of which the first becomes "ALLOW IN" and the seventh the first
        // column of the rule. Any other wording fails with status 1 and stores nothing, so a
        // changed command line shows up as a missing rule.
        write_file(root / "bin" / "ufw", R"(#!/bin/sh
rules="$(dirname "$0")/rules"
if [ "$*" = "status verbose" ]; then
  printf 'Status: active\n\nTo                         Action      From\n--                         ------      ----\n'
  cat "$rules" 2>/dev/null
elif [ $# -eq 7 ] && [ "$2 $3 $4 $5 $6" = "from any to any port" ] && { [ "$1" = allow ] || [ "$1" = deny ]; }; then
  printf '%-26s %-11s %s\n' "$7" "$(echo "$1" | tr a-z A-Z) IN" "Anywhere" >>"$rules"
  echo "Rule added"
else
  echo "ERROR: Invalid syntax" >&2
  exit 1
fi
)");
        fs::permissions(root / "bin" / "ufw", fs::perms(0755));
        path.emplace("PATH", (root / "bin").string() + ":" + getenv("PATH"));
    }

    bool bind(const fs::path& from, const fs::path& onto) {
        if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::cerr << "bind " << onto << ": " << strerror(errno) << "\n";
            return false;
        }
        // Only mounts that succeeded are noted, so unmount never touches a path that this test did
        // not cover.
        mounts.push_back(onto);
        return true;
    }

    // Replaces the line that begins with `key`, or adds one.
    static void set_line(const fs::path& file, const std::string& key, const std::string& line) {
        std::istringstream in(read_file(file));
        std::string out, each;
        bool done = false;
        while (std::getline(in, each)) {
            if (each.starts_with(key)) each = line, done = true;
            out += each + "\n";
        }
        if (!done) out += line + "\n";
        write_file(file, out);
    }

    std::vector<fs::path> mounts;
    std::optional<ScopedEnv> path;
};

TEST_F(Firewall, RulesThatWereSetAreListed) {
    EXPECT_EQ(ok("fw_set_rule", {{"name", "web"}, {"action", "allow"}, {"port", 8080}}),
              (fw::Json{{"action", "allow"}, {"engine", "ufw"}, {"set", "web"}}));
    // Any other spelling denies.
    EXPECT_EQ(ok("fw_set_rule", {{"name", "mail"}, {"action", "ALLOW"}, {"port", 2525}}),
              (fw::Json{{"action", "deny"}, {"engine", "ufw"}, {"set", "mail"}}));
    // Without a port there is no rule to ask for; the answer is the same.
    EXPECT_EQ(ok("fw_set_rule", {{"name", "everything"}, {"action", "allow"}, {"port", nullptr}}),
              (fw::Json{{"action", "allow"}, {"engine", "ufw"}, {"set", "everything"}}));

    auto answer = ok("fw_rules");
    EXPECT_EQ(answer["engine"], "ufw");
    std::set<std::string> rules;
    for (const auto& row : answer["rules"]) {
        std::string rule = row["rule"];
        EXPECT_EQ(rule, std::regex_replace(rule, std::regex("^\\s+|\\s+$"), "")) << "not trimmed";
        // ufw pads its columns, and the width is not what is tested here, so each run of spaces
        // becomes one before the comparison.
        rules.insert(std::regex_replace(rule, std::regex("\\s+"), " "));
    }
    // Only allow rules are listed: the one for 8080 (and its IPv6 twin with the real ufw).
    EXPECT_TRUE(rules.contains("8080 ALLOW IN Anywhere")) << answer.dump();
    // The deny rule for 2525 and the request without a port must not show up. The space after 8080
    // keeps out longer numbers that merely begin the same way.
    for (const auto& rule : rules) EXPECT_TRUE(rule.starts_with("8080 ")) << rule;
}

// A ufw that hangs until its time-out (short here) is asked to end with
// SIGTERM, so that it can leave the firewall whole: this one notes the
// signal, then ends, or with "stays" runs on until SIGKILL after its grace.
TEST(SecurityFirewallTimeOut, UfwIsEndedGently) {
    const kolva::testing::TempDir dir("kolva-security-ufw");
    const fs::path& bin = dir.path();
    // The sleep runs in the background with a wait because a shell runs a trap only once its
    // foreground program has ended, whereas wait is interrupted at once. The trap is set before
    // anything is logged, so the signal cannot come too early once the arguments are noted.
    // Without "stays" the trap also kills the sleep, so that it does not outlive the script.
    write_file(bin / "ufw", R"(#!/bin/sh
d=${0%/*}
if [ -e "$d/stays" ]; then trap 'echo TERM >> "$d/log"' TERM; else trap 'echo TERM >> "$d/log"; kill $!; exit 0' TERM; fi
echo "$*" >> "$d/log"
if [ -e "$d/stays" ]; then while :; do sleep 1 & wait $!; done; fi
sleep 30 & wait $!
)");
    fs::permissions(bin / "ufw", fs::perms(0755));
    ScopedEnv path("PATH", bin.string() + ":" + getenv("PATH"));
    using namespace std::chrono_literals;
    // The first half second is how long ufw may run, the second how long it has after SIGTERM
    // before SIGKILL.
    auto state = std::make_shared<SecurityState>((bin / "quarantine").string(), kolva::Patience{500ms, 500ms});
    ShellHost shell([state](fw::App app) { app.manage(state); });
    struct Case {
        const char* command;
        fw::Json args, answer;
        std::string logged;  // ufw's arguments
    };
    const Case cases[] = {
        {"fw_set_rule", {{"name", "web"}, {"action", "allow"}, {"port", 8080}},
         {{"action", "allow"}, {"engine", "ufw"}, {"set", "web"}}, "allow from any to any port 8080"},
        {"fw_rules", fw::Json::object(), {{"engine", "ufw"}, {"rules", fw::Json::array()}}, "status verbose"},
    };
    // The order matters: the "stays" file is never removed, so the run without it has to come
    // first.
    for (bool stays : {false, true}) {
        if (stays) write_file(bin / "stays", "");
        for (const Case& c : cases) {
            // Each case starts with no log, so the comparison covers one run of ufw. Removing a
            // file that is not there is no error.
            fs::remove(bin / "log");
            EXPECT_EQ(shell.call(c.command, c.args), c.answer) << c.command;
            // Exactly one TERM after the arguments: the signal was sent, and sent once, in both
            // variants. A ufw killed outright would leave the arguments alone in the log.
            EXPECT_EQ(read_file(bin / "log"), c.logged + "\nTERM\n") << c.command << (stays ? ", staying" : "");
        }
    }
}

TEST_F(SecuritySuite, AvUpdateProbesThePlatformsMirror) {
    // Unlike the test without programs, PATH is left alone here, so an installed curl does run and
    // fails for lack of a route. The answer is the same as when it is missing.
    REQUIRE_ISOLATION();  // a network with nothing but loopback: the mirror cannot answer
    EXPECT_EQ(ok("av_update"), (fw::Json{{"message", "offline \u2014 last signatures kept"},
                                         {"mirror", "https://app.kolva.io/clamav"},
                                         {"online", false}}));
}

}  // namespace
