// The terminal's work functions: the UTF-8 cut, the choice of shell, folder
// and size, the shell list, and real sessions on pseudo-terminals with a
// recording receiver in place of the page.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/process.hpp"
#include "temp_dir.hpp"
#include "terminal/terminal.hpp"
#include "terminal/tests/reaped.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kolva::terminal;
using namespace std::chrono_literals;

TEST(TerminalText, SendableLength) {
    struct Case {
        std::string bytes;
        std::size_t sendable;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC3", 1},                 // the first byte of a two-byte character waits
        {"a\xC3\xA9", 3},
        {"\xE2\x82", 0},              // nothing complete yet
        {"\xE2\x82\xAC", 3},
        {"x\xF0\x9F\x98", 1},
        {"\xF0\x9F\x98\x80", 4},
        {"\xE0\x80", 2},              // overlong: never a character
        {"\xED\xA0", 2},              // a surrogate
        {"\xF4\x90", 2},              // beyond U+10FFFF
        {"\xF5", 1},                  // never a first byte
        {"\x80\x80\x80", 3},          // no first byte at all
        {"\xC3\xA9\x80", 3},          // a stray continuation byte
        {"\xFF\xE2\x82", 1},          // an invalid byte earlier does not send the tail
        {"ab\xF0\x9F", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(sendable_length(c.bytes), c.sendable) << testing::PrintToString(c.bytes);
}

using kolva::testing::TempDir;

void write_file(const std::string& path, const std::string& text, fs::perms perms = fs::perms::owner_read) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms | fs::perms::owner_write);
}

TEST(TerminalLaunch, ShellFolderAndSize) {
    TempDir dir;
    write_file(dir / "file", "");
    const Defaults defaults{"/usr/bin/zsh", "/home/someone"};
    struct Case {
        SpawnOptions options;
        Defaults defaults;
        std::string program;
        std::vector<std::string> args;
        std::optional<std::string> cwd;
        std::uint16_t cols, rows;
    };
    const Case cases[] = {
        {{}, defaults, "/usr/bin/zsh", {"-l"}, "/home/someone", 100, 30},
        {{}, {}, "/bin/bash", {"-l"}, std::nullopt, 100, 30},
        {{"", {}, 0, 1}, defaults, "/usr/bin/zsh", {"-l"}, "/home/someone", 10, 2},
        {{"/bin/sh", {}, 10, 2}, defaults, "/bin/sh", {}, "/home/someone", 10, 2},
        {{" /bin/sh", {}, 65535, 65535}, defaults, " /bin/sh", {}, "/home/someone", 65535, 65535},
        {{"/usr/bin/fish"}, defaults, "/usr/bin/fish", {"-l"}, "/home/someone", 100, 30},
        {{"zsh"}, defaults, "zsh", {"-l"}, "/home/someone", 100, 30},
        {{"/opt/not-bash-really-a-bash"}, defaults, "/opt/not-bash-really-a-bash", {"-l"}, "/home/someone", 100, 30},
        {{"/bin/bash ", dir.path().string()}, defaults, "/bin/bash ", {}, dir.path().string(), 100, 30},
        {{{}, dir / "file"}, defaults, "/usr/bin/zsh", {"-l"}, "/home/someone", 100, 30},
        {{{}, dir / "missing"}, defaults, "/usr/bin/zsh", {"-l"}, "/home/someone", 100, 30},
        {{{}, dir / "missing"}, {"/bin/sh", std::nullopt}, "/bin/sh", {}, std::nullopt, 100, 30},
    };
    for (const auto& c : cases) {
        auto launch = launch_for(c.options, c.defaults);
        ASSERT_TRUE(launch) << launch.error();
        EXPECT_EQ(launch->program, c.program);
        EXPECT_EQ(launch->args, c.args) << c.program;
        EXPECT_EQ(launch->cwd, c.cwd) << c.program;
        EXPECT_EQ(launch->size.cols, c.cols) << c.program;
        EXPECT_EQ(launch->size.rows, c.rows) << c.program;
        EXPECT_EQ(launch->env, (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor",
                                                         "TERM_PROGRAM=KolvaTerminal"}));
    }
    for (SpawnOptions refused : {SpawnOptions{std::string("/bin/sh\0x", 9)}, SpawnOptions{{}, std::string("/\0", 2)}})
        EXPECT_EQ(launch_for(refused, defaults).error(), "Invalid argument (os error 22)");
}

TEST(TerminalShells, ListedShellsThatExist) {
    TempDir dir;
    for (const char* name : {"bash", "zsh", "rbash", "nologin", "sh", "dash"}) {
        fs::create_directories(dir.path() / "usr/bin");
        write_file(dir / name, "");
        write_file(dir / (std::string("usr/bin/") + name), "");
    }
    const std::string bash = dir / "bash", zsh = dir / "zsh";
    write_file(dir / "shells",
               "# comment\n" + bash + "\r\n" + dir / "usr/sbin/nologin" + "\n" + dir / "nologin" + "\n" + dir / "rbash" +
                   "\n" + dir / "usr/bin/sh" + "\n\n  \t" + zsh + " \n" + dir / "missing" + "\nbin/dash\n" + bash + "\n");
    auto entry = [](const std::string& path, const std::string& name) {
        return fw::Json{{"id", name}, {"name", name}, {"path", path}};
    };
    EXPECT_EQ(list_shells(bash, dir / "shells"), (fw::Json{entry(bash, "bash"), entry(zsh, "zsh")}));
    // SHELL unset: /bin/bash (when it is there) comes first.
    auto listed = list_shells(std::nullopt, dir / "shells");
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.back(), entry(zsh, "zsh"));
    // A SHELL that is not there is left out; a list that cannot be read counts as empty.
    EXPECT_EQ(list_shells(dir / "missing", dir / "no-such-file"), fw::Json::array());
    write_file(dir / "latin1", bash + "\n\xE9\n");
    EXPECT_EQ(list_shells(dir / "missing", dir / "latin1"), fw::Json::array());
    EXPECT_EQ(list_shells("/", dir / "no-such-file"), fw::Json{entry("/", "/")});
}

// UTF-8 of one character.
std::string utf8(char32_t c) {
    if (c < 0x80) return std::string(1, char(c));
    if (c < 0x800) return {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    if (c < 0x10000) return {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    return {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
}

TEST(TerminalShells, LinesAreTrimmedOfUnicodeWhiteSpace) {
    // Every White_Space character but the line feed, which ends lines; then
    // characters that look blank or that other rules count as space, but
    // that are not White_Space: a line wrapped in them names no path.
    const char32_t white[] = {0x09, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                              0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                              0x205F, 0x3000};
    const char32_t other[] = {0x1C, 0x1D, 0x1E, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF};
    TempDir dir;
    std::string listed;
    fw::Json expected = fw::Json::array();
    auto add = [&](char32_t c, bool trimmed) {
        const std::string name = fmt::format("shell-{:04X}", std::uint32_t(c)), path = dir / name;
        write_file(path, "");
        listed += utf8(c) + utf8(c) + path + utf8(c) + "\n";
        if (trimmed) expected.push_back({{"id", name}, {"name", name}, {"path", path}});
    };
    for (char32_t c : white) add(c, true);
    for (char32_t c : other) add(c, false);
    write_file(dir / "shells", listed);
    EXPECT_EQ(list_shells(dir / "missing", dir / "shells"), expected);
}

// What a session's receiver got. With `hold`, pieces stay untaken until released.
class Receiver {
public:
    explicit Receiver(bool hold = false) : hold_(hold) {}

    Output output() {
        return {[this](std::string text, std::function<void()> taken) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pieces_.push_back(std::move(text));
                    if (hold_) untaken_.push_back(std::move(taken));
                    else taken();
                    changed_.notify_all();
                },
                [this] {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++exits_;
                    changed_.notify_all();
                }};
    }

    // Takes every held piece, and from now on every piece at once.
    void release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = false;
            held.swap(untaken_);
        }
        for (auto& taken : held) taken();
    }

    // Waits until `done(pieces)` holds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return done(pieces_); });
    }
    bool wait_pieces(std::size_t count) {
        return wait_for([&](auto& pieces) { return pieces.size() >= count; });
    }
    bool wait_text(const std::string& part) {
        return wait_for([&](auto&) { return text_locked().find(part) != std::string::npos; });
    }
    bool wait_exit() {
        return wait_for([&](auto&) { return exits_ > 0; });
    }

    std::vector<std::string> pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_locked();
    }
    int exits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exits_;
    }

    ~Receiver() { release(); }

private:
    std::string text_locked() const {
        std::string all;
        for (const auto& p : pieces_) all += p;
        return all;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_;
    std::vector<std::string> pieces_;
    std::vector<std::function<void()>> untaken_;
    int exits_ = 0;
};

// A started session running `script` in sh, with its reader.
TerminalSession run_script(const std::string& script, Receiver& receiver) {
    auto session = TerminalSession::start({"/bin/sh", {"-c", script}, {}, std::nullopt, {24, 80}});
    EXPECT_TRUE(session) << session.error();
    EXPECT_TRUE(session->run_reader(receiver.output()));
    return std::move(*session);
}

using kolva::terminal_tests::reaped;

TEST(TerminalSession, CharactersArriveWhole) {
    Receiver receiver;
    // Each part waits for a line of input, so each arrives in a read of its own.
    auto session = run_script(R"(stty -echo; printf '\342\202'; read x; printf '\254 \377\342\202'; read x;
                                 printf '\254\360\237'; read x; printf '\230\200')",
                              receiver);
    for (std::size_t piece = 1; piece <= 3; ++piece) {
        ASSERT_TRUE(receiver.wait_pieces(piece)) << piece;
        ASSERT_TRUE(session.write("\n"));
    }
    ASSERT_TRUE(receiver.wait_exit());
    // The first read completed no character: an empty piece. The invalid byte
    // becomes U+FFFD and the incomplete character behind it still waits.
    EXPECT_EQ(receiver.pieces(), (std::vector<std::string>{"", "\u20AC \uFFFD", "\u20AC", "\U0001F600"}));
    EXPECT_EQ(receiver.exits(), 1);
    EXPECT_TRUE(reaped(session.pid()));
}

TEST(TerminalSession, ASlowReceiverMakesTheProgramWait) {
    TempDir dir;
    Receiver receiver(true);
    const std::string done = dir / "done";
    auto session = run_script("stty -opost; head -c 4000000 /dev/zero | tr '\\0' x; : > " + done, receiver);
    ASSERT_TRUE(receiver.wait_pieces(kUntakenPieces));
    std::this_thread::sleep_for(300ms);
    // No piece beyond the bound, and the program blocks on the full terminal.
    EXPECT_EQ(receiver.pieces().size(), kUntakenPieces);
    EXPECT_FALSE(fs::exists(done));
    EXPECT_EQ(receiver.exits(), 0);

    receiver.release();
    ASSERT_TRUE(receiver.wait_exit());
    EXPECT_EQ(receiver.text(), std::string(4000000, 'x'));
    EXPECT_TRUE(fs::exists(done));
    EXPECT_TRUE(reaped(session.pid()));
}

TEST(TerminalSession, KillEndsAProgramThatIgnoresHangUp) {
    Receiver receiver;
    auto session = run_script("trap '' HUP; echo READY; while :; do sleep 1; done", receiver);
    ASSERT_TRUE(receiver.wait_text("READY"));
    session.kill();
    ASSERT_TRUE(receiver.wait_exit());
    EXPECT_TRUE(reaped(session.pid()));
    session.kill();  // again, after the program is gone: nothing happens
    EXPECT_EQ(receiver.exits(), 1);
}

TEST(TerminalSession, InputWaitsForTheTerminalInOrder) {
    TempDir dir;
    Receiver receiver;
    const std::string out = dir / "out";
    auto session = run_script("stty raw -echo; echo READY; head -c 1000000 > " + out + "; echo DONE", receiver);
    ASSERT_TRUE(receiver.wait_text("READY"));
    std::string first(700000, 'a'), second(300000, 'b');
    for (std::size_t i = 0; i < first.size(); i += 1000) first[i] = 'A';
    ASSERT_TRUE(session.write(first));  // far more than the terminal takes at once
    // Beyond the bound on waiting input: refused whole.
    EXPECT_EQ(session.write(std::string(kPendingInput + 1, 'c')).error(), "Resource temporarily unavailable (os error 11)");
    ASSERT_TRUE(session.write(second));
    ASSERT_TRUE(session.write(""));
    ASSERT_TRUE(receiver.wait_text("DONE"));
    std::ifstream written(out, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(written), {}) == first + second);
    session.kill();
    ASSERT_TRUE(receiver.wait_exit());
}

TEST(TerminalSession, AProgramThatEndsAtOnceGivesOnlyTheEnd) {
    Receiver receiver;
    auto session = run_script("exit 3", receiver);
    ASSERT_TRUE(receiver.wait_exit());
    EXPECT_TRUE(receiver.pieces().empty());
    EXPECT_TRUE(reaped(session.pid()));
    // Input for a terminal that nobody reads any more: whatever the write says.
    auto written = session.write("echo hi\n");
    EXPECT_TRUE(written || written.error().ends_with(")")) << written.error();
}

TEST(TerminalSession, FailuresToStart) {
    auto missing = TerminalSession::start({"/no/such/shell", {}, {}, std::nullopt, {24, 80}});
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto folder = TerminalSession::start({"/bin/sh", {}, {}, "/no/such/folder", {24, 80}});
    EXPECT_EQ(folder.error(), "No such file or directory (os error 2)");
}

TEST(TerminalSession, ASessionWithoutReaderEndsItsProgram) {
    pid_t pid;
    {
        auto session = TerminalSession::start({"/bin/sh", {"-c", "trap '' HUP; sleep 60"}, {}, std::nullopt, {24, 80}});
        ASSERT_TRUE(session);
        pid = session->pid();
    }
    EXPECT_TRUE(reaped(pid));
}

}  // namespace
