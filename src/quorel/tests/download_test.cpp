// The download slot and the installation of a finished download, against a
// private temporary folder and home, with pkexec replaced by a script on a
// private PATH that records how it was started.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>

#include "fixture.hpp"
#include "other_account.hpp"
#include "quorel/quorel.hpp"

extern char** environ;

namespace {

using namespace quorel_test;

class QuorelDownload : public PrivateRoot {
protected:
    void SetUp() override {
        fake_pkexec();
    }

    kolva::quorel::QuorelDownload state() { return **slot.download.lock(); }

    // A finished download of `bytes` under `name`, taken for installation.
    kolva::quorel::TakenDownload downloaded(std::string_view name, std::string_view bytes) {
        auto path = kolva::quorel::begin_download(slot, name, bytes.size());
        EXPECT_TRUE(path) << path.error();
        EXPECT_TRUE(kolva::quorel::append_download(slot, b64(bytes)));
        auto taken = kolva::quorel::take_download(slot);
        EXPECT_TRUE(taken) << taken.error();
        return taken ? *taken : kolva::quorel::TakenDownload{};
    }

    kolva::quorel::DownloadSlot slot;
};

TEST_F(QuorelDownload, BeginChunkAndCancel) {
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD").error(), "no download in progress");
    EXPECT_EQ(kolva::quorel::begin_download(slot, "setup.tar.gz", 3).error(), "unsupported installer kind");

    auto first = kolva::quorel::begin_download(slot, "downloads/My App (1).AppImage", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (folder() / "MyApp1.AppImage").string());
    EXPECT_EQ(state().total, 0u);
    struct Piece {
        std::string data;
        fw::Result<std::uint64_t> received;
    };
    for (const auto& [data, received] : std::initializer_list<Piece>{
             {"QUJD", 3},                             // three bytes
             {"", 3},                                 // nothing appended
             {"QU=JD", 4},                            // only what comes before the first "="
             {"QU_D", fw::fail("bad base64")},        // nothing appended
         }) {
        EXPECT_EQ(kolva::quorel::append_download(slot, data), received) << data;
    }
    EXPECT_EQ(read_file(*first), "ABCA");

    // A second begin starts another file and forgets the first, which stays.
    auto second = kolva::quorel::begin_download(slot, "C:\\dl\\pkg.deb", 10);
    ASSERT_TRUE(second);
    EXPECT_EQ(state().received, 0u);
    EXPECT_EQ(state().total, 10u);
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD"), 3u);
    EXPECT_EQ(read_file(*first), "ABCA");

    ASSERT_TRUE(kolva::quorel::cancel_download(slot));
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_FALSE(state().file);
    EXPECT_EQ(state().total, 0u);
    EXPECT_EQ(state().received, 0u);
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD").error(), "no download in progress");
    EXPECT_TRUE(kolva::quorel::cancel_download(slot));  // nothing in progress
    EXPECT_EQ(names_in(folder()), std::set<std::string>{"MyApp1.AppImage"});
}

TEST_F(QuorelDownload, FilesAreNeverReachedThroughALink) {
    fs::create_directories(folder());
    write_file(root / "outside", "keep");
    fs::create_symlink(root / "outside", folder() / "a.deb");
    EXPECT_EQ(kolva::quorel::begin_download(slot, "a.deb", std::nullopt).error(),
              "Too many levels of symbolic links (os error 40)");

    // A download file swapped for a link between two pieces.
    auto path = kolva::quorel::begin_download(slot, "b.deb", std::nullopt);
    ASSERT_TRUE(path);
    fs::remove(*path);
    fs::create_symlink(root / "outside", *path);
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD").error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(root / "outside"), "keep");
}

TEST_F(QuorelDownload, PoisonedSlotRefusesEveryCommand) {
    try {
        auto held = slot.download.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(kolva::quorel::begin_download(slot, "a.deb", std::nullopt).error(), "state poisoned");
    EXPECT_TRUE(fs::exists(folder() / "a.deb"));  // made before the lock
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD").error(), "state poisoned");
    EXPECT_EQ(kolva::quorel::cancel_download(slot).error(), "state poisoned");
    EXPECT_EQ(kolva::quorel::take_download(slot).error(), "state poisoned");
}

TEST_F(QuorelDownload, OnlyACompleteDownloadIsTaken) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> total;
        std::string bytes;
        std::function<void(const fs::path&)> meanwhile;
        bool complete;
    };
    auto grow = [](const fs::path& path) { std::ofstream(path, std::ios::app) << "x"; };
    for (const auto& c : std::initializer_list<Case>{
             {"no total", std::nullopt, "abc", nullptr, true},
             {"the total", 3, "abc", nullptr, true},
             {"short of the total", 5, "abc", nullptr, false},
             {"nothing received", std::nullopt, "", nullptr, false},
             {"a file that changed", 3, "abc", grow, false},
             {"a file that went", 3, "abc", [](const fs::path& p) { fs::remove(p); }, false},
         }) {
        auto path = kolva::quorel::begin_download(slot, "pkg.deb", c.total);
        ASSERT_TRUE(path);
        ASSERT_TRUE(kolva::quorel::append_download(slot, b64(c.bytes)));
        if (c.meanwhile) c.meanwhile(*path);
        auto taken = kolva::quorel::take_download(slot);
        if (c.complete) {
            ASSERT_TRUE(taken) << c.what << ": " << taken.error();
            EXPECT_EQ(taken->name, "pkg.deb");
            EXPECT_EQ(read_file(taken->path()), c.bytes) << c.what;
            fs::remove(taken->path());
        } else {
            EXPECT_EQ(taken, fw::fail("incomplete download")) << c.what;
        }
        EXPECT_TRUE(fs::is_empty(folder())) << c.what << ": the incomplete file is deleted";
        EXPECT_EQ(kolva::quorel::take_download(slot).error(), "no download in progress") << c.what;
        ASSERT_TRUE(kolva::quorel::cancel_download(slot));
    }
}

TEST_F(QuorelDownload, ANewDownloadOfTheSameNameLeavesATakenFileAlone) {
    auto taken = downloaded("tool.AppImage", "version one");
    EXPECT_EQ(fs::path(taken.path()).parent_path(), folder());
    EXPECT_NE(taken.path(), (folder() / "tool.AppImage").string());
    auto again = kolva::quorel::begin_download(slot, "tool.AppImage", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (folder() / "tool.AppImage").string());
    EXPECT_EQ(read_file(taken.path()), "version one");

    auto installed = kolva::quorel::install_job(taken, "", kolva::quorel::home_folder());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(applications() / "tool.AppImage"), "version one");
    EXPECT_EQ(names_in(folder()), std::set<std::string>{"tool.AppImage"});
}

TEST_F(QuorelDownload, CancelAfterAFailedInstallRemovesOnlyThatInstallsFile) {
    // The install fails and leaves its file; a second download begins before
    // the first page's cancel arrives.
    auto taken = downloaded("Setup.exe", "MZ");
    EXPECT_EQ(kolva::quorel::install_job(taken, "", kolva::quorel::home_folder()).error(), "unknown package kind");
    EXPECT_TRUE(fs::exists(taken.path())) << "the download stays";
    kolva::quorel::note_failed_install(slot, taken);
    auto other = kolva::quorel::begin_download(slot, "other.deb", 6);
    ASSERT_TRUE(other);
    ASSERT_TRUE(kolva::quorel::append_download(slot, "QUJD"));

    ASSERT_TRUE(kolva::quorel::cancel_download(slot));
    EXPECT_FALSE(fs::exists(taken.path()));
    EXPECT_EQ(read_file(*other), "ABC");
    EXPECT_EQ(kolva::quorel::append_download(slot, "QUJD"), 6u) << "the other download goes on";
    ASSERT_TRUE(kolva::quorel::cancel_download(slot));  // the other download's own cancel
    EXPECT_TRUE(fs::is_empty(folder()));

    // An incomplete download leaves nothing: the cancel that follows touches nothing.
    ASSERT_TRUE(kolva::quorel::begin_download(slot, "short.deb", 9));
    EXPECT_EQ(kolva::quorel::take_download(slot).error(), "incomplete download");
    other = kolva::quorel::begin_download(slot, "other.deb", std::nullopt);
    ASSERT_TRUE(kolva::quorel::cancel_download(slot));
    EXPECT_TRUE(fs::exists(*other));
}

TEST_F(QuorelDownload, InstallsByKind) {
    const std::string deb_args = "apt-get\ninstall\n-y\n--no-remove\n";
    struct Case {
        std::string name, kind, pkexec_end;
        fw::Result<fw::Json> answer;  // "@dest" stands for the installed path
        bool pkexec_started, download_stays;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Tool-1.0.AppImage", "", "", fw::Json{{"exit", 0}, {"path", "@dest"}}, false, false},
             {"tool.APPIMAGE", "deb", "", fw::Json{{"exit", 0}, {"path", "@dest"}}, false, false},
             {"pkg.deb", "AppImage", "", fw::Json{{"exit", 0}, {"path", "@dest"}}, false, false},
             {"pkg.deb", "", "0", fw::Json{{"exit", 0}}, true, false},
             {"pkg.deb", "something", "100", fw::Json{{"exit", 100}}, true, false},
             {"pkg.deb", "", "signal", fw::Json{{"exit", -1}}, true, false},
             {"Setup.EXE", "", "", fw::fail("unknown package kind"), false, true},
             {"setup.msi", "", "", fw::fail("unknown package kind"), false, true},
         }) {
        fs::remove(root / "pkexec.args");
        write_file(root / "pkexec.end", c.pkexec_end);
        const std::string bytes = "contents of " + c.name;
        auto taken = downloaded(c.name, bytes);
        auto answer = kolva::quorel::install_job(taken, c.kind, kolva::quorel::home_folder());
        const fs::path dest = applications() / c.name;
        auto expected = c.answer;
        if (expected && expected->contains("path")) (*expected)["path"] = dest.string();
        EXPECT_EQ(shown(answer), shown(expected)) << c.name << " " << c.kind;
        EXPECT_EQ(fs::exists(taken.path()), c.download_stays) << c.name;
        EXPECT_EQ(read_file(root / "pkexec.args"), c.pkexec_started ? deb_args + taken.path() + "\n" : "") << c.name;
        if (expected && expected->contains("path")) {
            EXPECT_EQ(read_file(dest), bytes);
            EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
        }
        fs::remove(taken.path());
    }
}

TEST_F(QuorelDownload, InstallFailuresKeepTheDownload) {
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> home;
        std::function<void()> prepare;
        std::string error;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"no home", "a.AppImage", std::nullopt, nullptr, "no home"},
             // The texts of mkdir itself.
             {"Applications is a file", "a.AppImage", (root / "home").string(),
              [&] { write_file(applications(), ""); }, "File exists (os error 17)"},
             {"home is a file", "a.AppImage", (root / "home" / "file").string(),
              [&] { write_file(root / "home" / "file", ""); }, "Not a directory (os error 20)"},
             {"no pkexec", "a.deb", (root / "home").string(), [&] { fs::remove(root / "bin" / "pkexec"); },
              "No such file or directory (os error 2)"},
         }) {
        if (c.prepare) c.prepare();
        auto taken = downloaded(c.name, "bytes");
        EXPECT_EQ(shown(kolva::quorel::install_job(taken, "", c.home)), shown(fw::fail(c.error))) << c.what;
        EXPECT_TRUE(fs::exists(taken.path())) << c.what;
        fs::remove(taken.path());
        fs::remove(applications());
        fs::remove(root / "home" / "file");
    }
    // A home whose folders are missing gets them, Applications among them.
    auto taken = downloaded("b.AppImage", "bytes");
    const fs::path deep = root / "new" / "home";
    EXPECT_EQ(shown(kolva::quorel::install_job(taken, "", deep.string())),
              shown(fw::Json{{"exit", 0}, {"path", (deep / "Applications" / "b.AppImage").string()}}));
}

TEST_F(QuorelDownload, APackageWhosePathLeadsElsewhereIsNotHandedToPkexec) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    fs::permissions(root, fs::perms(0755));
    const fs::path tmp = root / "tmp";
    // Each moves the download folder away and plants a package under the taken name.
    struct Case {
        const char* what;
        std::function<void(const std::string& aside)> swap;
        std::string refused;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"by another account, once the temporary folder lets anyone rename in it",
              [&](const std::string& aside) {
                  fs::permissions(tmp, fs::perms(0777));
                  ASSERT_TRUE(kolva::testing::as_nobody("cd '" + tmp.string() +
                                                        "' && mv kolva-quorel gone && mkdir kolva-quorel && "
                                                        "echo theirs > kolva-quorel/" + aside));
              },
              "Permission denied (os error 13)"},
             {"by our own hand, where nobody else may rename",
              [&](const std::string& aside) {
                  fs::rename(folder(), tmp / "gone");
                  fs::create_directory(folder());
                  fs::permissions(folder(), fs::perms(0700));
                  write_file(folder() / aside, "theirs\n");
              },
              "incomplete download"},
         }) {
        auto taken = downloaded("pkg.deb", "ours");
        const std::string aside = fs::path(taken.path()).filename().string();
        c.swap(aside);
        EXPECT_EQ(shown(kolva::quorel::install_job(taken, "", kolva::quorel::home_folder())), shown(fw::fail(c.refused)))
            << c.what;
        EXPECT_FALSE(fs::exists(root / "pkexec.args")) << c.what << ": pkexec was started";
        EXPECT_EQ(read_file(folder() / aside), "theirs\n") << c.what;
        EXPECT_TRUE(fs::is_empty(tmp / "gone")) << c.what << ": the refused download is deleted";
        fs::remove_all(tmp);
    }
}

TEST_F(QuorelDownload, ReplacesAnInstalledAppImageWhole) {
    // A running program cannot be opened for writing ("Text file busy"); the
    // new version takes its name, and the running one goes on.
    fs::create_directories(applications());
    const fs::path dest = applications() / "kolva-sleep.AppImage";
    fs::copy_file("/bin/sleep", dest);
    pid_t running = 0;
    std::string program = dest.string(), seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&running, program.c_str(), nullptr, nullptr, argv, environ), 0);
    auto installed = kolva::quorel::install_job(downloaded("kolva-sleep.AppImage", "version two"), "",
                                               kolva::quorel::home_folder());
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(dest), "version two");
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
    EXPECT_EQ(names_in(applications()), std::set<std::string>{"kolva-sleep.AppImage"});

    // When the new version cannot take the name, the old one stays, and so
    // does the download; no part-written file is left.
    fs::remove(dest);
    fs::create_directory(dest);
    write_file(dest / "inside", "old");
    auto taken = downloaded("kolva-sleep.AppImage", "version three");
    EXPECT_EQ(kolva::quorel::install_job(taken, "", kolva::quorel::home_folder()).error(),
              "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dest / "inside"), "old");
    EXPECT_EQ(names_in(applications()), std::set<std::string>{"kolva-sleep.AppImage"});
    EXPECT_EQ(read_file(taken.path()), "version three");
}

TEST_F(QuorelDownload, HomeIsAnAbsoluteUtf8Path) {
    struct Case {
        const char* home;  // null: unset
        std::optional<std::string> folder;
    };
    for (const auto& c : std::initializer_list<Case>{
             {nullptr, std::nullopt},
             {"", std::nullopt},
             {"home/me", std::nullopt},
             {"/home/\xff", std::nullopt},
             {"/home/me", "/home/me"},
         }) {
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(kolva::quorel::home_folder(), c.folder) << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
