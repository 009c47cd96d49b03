// The terminal commands through the real dispatcher in the terminal panel's
// build, with real bash and sh sessions; their output is read from the
// events that the application emits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "shell_host.hpp"
#include "temp_dir.hpp"
#include "terminal/terminal.hpp"
#include "terminal/tests/reaped.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kolva::testing::Event;

// A home folder and the login shell, set before the host starts (it is a
// member of the fixture derived from this).
class TerminalHome : public ::testing::Test {
protected:
    TerminalHome() {
        setenv("HOME", home_.c_str(), 1);
        setenv("SHELL", "/bin/bash", 1);
        signal(SIGPIPE, SIG_IGN);  // as the shell does for its whole life
    }
    kolva::testing::TempDir dir_{"kolva-pty-home"};
    const fs::path home_ = dir_.path();
};

class Terminal : public TerminalHome {
protected:
    void TearDown() override {
        for (std::uint32_t id : spawned_) (void)shell_.call("pty_kill", {{"id", id}});
        for (std::uint32_t id : spawned_) wait_exit(id);
    }

    fw::Result<fw::Json> call(std::string_view command, fw::Json args = fw::Json::object()) {
        return shell_.call(command, std::move(args));
    }

    std::uint32_t spawn(fw::Json args) {
        auto answer = call("pty_spawn", std::move(args));
        EXPECT_TRUE(answer) << answer.error();
        if (!answer) return 0;
        std::uint32_t id = (*answer)["id"];
        spawned_.push_back(id);
        return id;
    }

    // Everything session `id` printed so far.
    static std::string text_of(const std::vector<Event>& events, std::uint32_t id) {
        std::string text;
        for (const auto& e : events)
            if (e.name == "pty-data" && e.payload["id"] == id) text += e.payload["data"].get<std::string>();
        return text;
    }
    static int exits_of(const std::vector<Event>& events, std::uint32_t id) {
        int n = 0;
        for (const auto& e : events) n += e.name == "pty-exit" && e.payload == fw::Json{{"id", id}};
        return n;
    }

    bool wait_text(std::uint32_t id, const std::string& part) {
        bool seen = log_.wait_for([&](auto& events) { return text_of(events, id).find(part) != std::string::npos; }, 20s);
        EXPECT_TRUE(seen) << "waiting for " << part << " in:\n" << text_of(log_.events(), id);
        return seen;
    }
    bool wait_exit(std::uint32_t id) {
        return log_.wait_for([&](auto& events) { return exits_of(events, id) > 0; }, 20s);
    }

    // Types a line into the session and waits for `expected` in its output
    // (which the terminal's echo of the line must not contain).
    void expect_line(std::uint32_t id, const std::string& line, const std::string& expected) {
        ASSERT_EQ(call("pty_write", {{"id", id}, {"data", line + "\n"}}), fw::Json(nullptr));
        wait_text(id, expected);
    }

    // The shell's process id, as it says itself.
    pid_t pid_of(std::uint32_t id) {
        EXPECT_EQ(call("pty_write", {{"id", id}, {"data", "echo PID-$$-\n"}}), fw::Json(nullptr));
        const std::regex said("PID-([0-9]+)-\r\n");
        log_.wait_for([&](auto& events) { return std::regex_search(text_of(events, id), said); }, 20s);
        std::string text = text_of(log_.events(), id);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(text, m, said)) << text;
        return m.empty() ? -1 : std::stoi(m[1]);
    }

    kolva::testing::ShellHost shell_;
    kolva::testing::EventLog log_{shell_.app(), {"pty-data", "pty-exit"}};
    std::vector<std::uint32_t> spawned_;
};

using kolva::terminal_tests::reaped;

TEST_F(Terminal, BashAndShSessions) {
    for (std::string program : {"/bin/bash", "/bin/sh"}) {
        SCOPED_TRACE(program);
        auto answer = call("pty_spawn", {{"shell", program}, {"cols", 91}, {"rows", 33}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["shell"], program);
        std::uint32_t id = (*answer)["id"];
        spawned_.push_back(id);

        expect_line(id, "echo KV$((40+2))", "KV42\r\n");
        expect_line(id, "echo \"ENV-$TERM-$COLORTERM-$TERM_PROGRAM\"", "ENV-xterm-256color-truecolor-KolvaTerminal\r\n");
        expect_line(id, "stty size", "33 91\r\n");
        ASSERT_EQ(call("pty_resize", {{"id", id}, {"cols", 5}, {"rows", 0}}), fw::Json(nullptr));
        expect_line(id, "stty size", "2 10\r\n");
        ASSERT_EQ(call("pty_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}), fw::Json(nullptr));
        expect_line(id, "stty size", "40 120\r\n");
        // With no folder asked for, the session starts in HOME.
        expect_line(id, "echo \"PWD-$(pwd)\"", "PWD-" + home_.string() + "\r\n");
        // Its own session with the terminal as controlling terminal, and
        // SIGPIPE at its default (no "Broken pipe" from the writer).
        expect_line(id, "(exec </dev/tty) && echo CTTY-\"\"ok", "CTTY-ok\r\n");
        expect_line(id, "yes | head -1; echo PIPE-\"\"done", "PIPE-done\r\n");
        EXPECT_EQ(text_of(log_.events(), id).find("Broken pipe"), std::string::npos);
    }
    expect_line(1, "shopt -q login_shell && echo LOGIN-\"\"yes", "LOGIN-yes\r\n");
    expect_line(2, "echo \"SH-$0\"", "SH-/bin/sh\r\n");
}

// What each open descriptor of the process refers to.
std::vector<std::string> descriptors(pid_t pid) {
    std::vector<std::string> out;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.push_back(fs::read_symlink(fd.path()).string());
    return out;
}

TEST_F(Terminal, ASessionHoldsOnlyItsOwnTerminal) {
    std::uint32_t first = spawn({{"shell", "/bin/bash"}});
    pid_t first_pid = pid_of(first);
    for (std::string program : {"/bin/bash", "/bin/sh"}) {
        SCOPED_TRACE(program);
        pid_t pid = pid_of(spawn({{"shell", program}}));
        // No master and no other session's terminal: only its own terminal.
        const std::string own = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string();
        EXPECT_TRUE(own.starts_with("/dev/pts/")) << own;
        EXPECT_NE(own, descriptors(first_pid)[0]);
        for (const auto& target : descriptors(pid)) EXPECT_TRUE(target == own || target == "/dev/tty") << target;
    }
}

TEST_F(Terminal, IdsKillAndUnknownIds) {
    std::uint32_t one = spawn({{"shell", "/bin/sh"}});
    std::uint32_t two = spawn({{"shell", "/bin/sh"}});
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(two, 2u);
    pid_t pid = pid_of(one);
    ASSERT_EQ(call("pty_kill", {{"id", one}}), fw::Json(nullptr));
    ASSERT_TRUE(wait_exit(one));
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(spawn({{"shell", "/bin/sh"}}), 3u);

    for (std::uint32_t gone : {one, 99u}) {
        EXPECT_EQ(call("pty_kill", {{"id", gone}}), fw::Json(nullptr));
        EXPECT_EQ(call("pty_write", {{"id", gone}, {"data", "x"}}).error(), "no such terminal");
        EXPECT_EQ(call("pty_resize", {{"id", gone}, {"cols", 80}, {"rows", 24}}).error(), "no such terminal");
    }
    EXPECT_EQ(exits_of(log_.events(), one), 1);
    EXPECT_EQ(exits_of(log_.events(), two), 0);
    expect_line(two, "echo STILL-$((1+1))", "STILL-2\r\n");
}

TEST_F(Terminal, AShellThatEndsStaysInTheTable) {
    std::uint32_t id = spawn({{"shell", "/bin/sh"}});
    pid_t pid = pid_of(id);
    ASSERT_EQ(call("pty_write", {{"id", id}, {"data", "exit\n"}}), fw::Json(nullptr));
    ASSERT_TRUE(wait_exit(id));
    EXPECT_TRUE(reaped(pid));
    // The session is still there: the write answers for itself.
    auto written = call("pty_write", {{"id", id}, {"data", "echo late\n"}});
    EXPECT_TRUE(written || written.error() != "no such terminal") << written.error();
    EXPECT_EQ(call("pty_write", {{"id", id}, {"data", ""}}), fw::Json(nullptr));
    EXPECT_EQ(call("pty_kill", {{"id", id}}), fw::Json(nullptr));
    auto events = log_.events();
    EXPECT_EQ(exits_of(events, id), 1);
    // The end comes after the last output.
    EXPECT_EQ(events.back().name, "pty-exit");
}

TEST_F(Terminal, KillEndsAShellThatIgnoresHangUp) {
    std::uint32_t id = spawn({{"shell", "/bin/bash"}});
    pid_t pid = pid_of(id);
    expect_line(id, "trap '' HUP; echo TRAP\"\"PED", "TRAPPED\r\n");
    ASSERT_EQ(call("pty_kill", {{"id", id}}), fw::Json(nullptr));
    ASSERT_TRUE(wait_exit(id));
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(exits_of(log_.events(), id), 1);
}

TEST_F(Terminal, MultibyteTextSplitAcrossReads) {
    std::uint32_t id = spawn({{"shell", "/bin/sh"}});
    expect_line(id, R"(printf '\342\202'; sleep 0.3; printf '\254\360\237'; sleep 0.3; printf '\230\200END\n')",
                "\u20AC\U0001F600END\r\n");
    auto events = log_.events();
    for (const auto& e : events)
        if (e.name == "pty-data") {
            EXPECT_EQ(e.payload["data"].get<std::string>().find("\uFFFD"), std::string::npos);
        }
}

TEST_F(Terminal, WorkingFolder) {
    fs::create_directory(home_ / "sub");
    const std::string file = (home_ / "file").string();
    std::fclose(std::fopen(file.c_str(), "w"));
    struct Case {
        fw::Json cwd;
        std::string pwd;
    };
    const Case cases[] = {
        {(home_ / "sub").string(), (home_ / "sub").string()},
        {"/no/such/folder", home_.string()},
        {file, home_.string()},
    };
    for (const auto& c : cases) {
        std::uint32_t id = spawn({{"shell", "/bin/sh"}, {"cwd", c.cwd}});
        expect_line(id, "echo \"PWD-$(pwd)-\"", "PWD-" + c.pwd + "-\r\n");
    }
}

// A shell path with a folder in it but not absolute is found from the shell
// program's own working folder, not from the session's.
TEST_F(Terminal, ARelativeShellPathResolvesAgainstTheWorkingFolder) {
    const fs::path here = home_ / "work" / "here", shells = home_ / "work" / "shells", elsewhere = home_ / "elsewhere";
    for (const auto& folder : {here, shells, elsewhere / "deeper"}) fs::create_directories(folder);
    std::ofstream(shells / "relsh") << "#!/bin/sh\necho \"RELSH-$(pwd)-\"\nexec /bin/sh\n";
    std::ofstream(shells / "sh") << "#!/bin/sh\necho NOT-THE-SYSTEMS-SH\n";
    for (const char* name : {"relsh", "sh"}) fs::permissions(shells / name, fs::perms(0755));
    const fs::path before = fs::current_path();
    fs::current_path(here);
    std::uint32_t with_cwd = spawn({{"shell", "../shells/relsh"}, {"cwd", (elsewhere / "deeper").string()}});
    std::uint32_t at_home = spawn({{"shell", "../shells/relsh"}});
    fs::current_path(before);
    wait_text(with_cwd, "RELSH-" + (elsewhere / "deeper").string() + "-\r\n");
    wait_text(at_home, "RELSH-" + home_.string() + "-\r\n");
    // A bare name is still looked up on PATH, not in either folder.
    std::uint32_t bare = spawn({{"shell", "sh"}, {"cwd", shells.string()}});
    expect_line(bare, "echo \"BARE-$(pwd)-\"", "BARE-" + shells.string() + "-\r\n");
    EXPECT_EQ(text_of(log_.events(), bare).find("NOT-THE-SYSTEMS-SH"), std::string::npos);
}

TEST_F(Terminal, RefusedRequests) {
    struct Case {
        std::string command;
        fw::Json args;
        std::string error;
    };
    const Case cases[] = {
        {"pty_write", fw::Json::object(), "command pty_write missing required key id"},
        {"pty_write", {{"id", 1}}, "command pty_write missing required key data"},
        {"pty_write", {{"id", -1}, {"data", ""}},
         "invalid args `id` for command `pty_write`: invalid value: integer `-1`, expected u32"},
        {"pty_resize", {{"id", 1}, {"cols", 70000}, {"rows", 2}},
         "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
        {"pty_resize", {{"id", 1}, {"cols", 80}}, "command pty_resize missing required key rows"},
        {"pty_kill", {{"id", "1"}},
         "invalid args `id` for command `pty_kill`: invalid type: string \"1\", expected u32"},
        {"pty_spawn", {{"shell", 5}},
         "invalid args `shell` for command `pty_spawn`: invalid type: integer `5`, expected a string"},
        {"pty_spawn", {{"shell", std::string("/bin/sh\0", 8)}}, "Invalid argument (os error 22)"},
        {"pty_spawn", {{"cwd", std::string("/tmp\0", 5)}}, "Invalid argument (os error 22)"},
        {"pty_spawn", {{"shell", "/no/such/shell"}}, "No such file or directory (os error 2)"},
        {"pty_write", {{"id", 1}, {"data", "x"}}, "no such terminal"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command << c.args.dump();
    // A spawn that failed took no id.
    EXPECT_EQ(spawn({{"shell", "/bin/sh"}, {"cols", nullptr}}), 1u);
}

TEST_F(Terminal, APoisonedTableAnswersBusy) {
    auto state = shell_.app().try_state<kolva::terminal::TerminalState>();
    ASSERT_TRUE(state);
    try {
        auto held = state->table.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    const std::pair<const char*, fw::Json> calls[] = {
        {"pty_spawn", {{"shell", "/bin/sh"}}},
        {"pty_write", {{"id", 1}, {"data", "x"}}},
        {"pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}}},
        {"pty_kill", {{"id", 1}}},
    };
    for (const auto& [command, args] : calls) EXPECT_EQ(call(command, args).error(), "busy") << command;
    EXPECT_TRUE(call("pty_shells")) << "listing the shells takes no lock";
}

TEST_F(Terminal, Shells) {
    auto answer = call("pty_shells");
    ASSERT_TRUE(answer) << answer.error();
    auto& shells = (*answer)["shells"];
    ASSERT_FALSE(shells.empty());
    EXPECT_EQ(shells[0], (fw::Json{{"id", "bash"}, {"name", "bash"}, {"path", "/bin/bash"}}));
    for (const auto& entry : shells) EXPECT_EQ(entry["path"].get<std::string>().find("nologin"), std::string::npos);
}

}  // namespace
