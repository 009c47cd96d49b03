// The installer bridge's six commands through the real dispatcher of the
// product's build (which answers them: the bridge has no guard), against a
// private temporary folder, home and PATH. Whatever the commands are sent,
// they write nothing outside the download folder and ~/Applications.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>

#include "fixture.hpp"
#include "other_account.hpp"
#include "shell_host.hpp"

namespace {

using namespace quorel_test;
using fw::Json;

class QuorelCommands : public PrivateRoot {
protected:
    void SetUp() override {
        fake_pkexec();
        fs::create_directories(root / "markers");
        before = everything();
    }
    void TearDown() override {
        // The places themselves, and the folders on the way to them, are fine.
        const std::vector<std::string> allowed = {folder().string(), applications().string(),
                                                  (root / "markers").string(), (root / "pkexec").string()};
        for (const auto& path : everything()) {
            if (before.contains(path)) continue;
            const std::string text = path.string();
            bool fine = false;
            for (const auto& place : allowed)
                fine = fine || text.starts_with(place) || (place + "/").starts_with(text + "/");
            EXPECT_TRUE(fine) << "written outside the download folder and ~/Applications: " << text;
        }
        PrivateRoot::TearDown();
    }

    std::set<fs::path> everything() const {
        std::set<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
        return paths;
    }

    fw::Result<Json> call(std::string_view command, Json args = Json::object()) const {
        return shell.call(command, std::move(args));
    }

    // begin, one chunk, install: the install's answer.
    fw::Result<Json> download_and_install(const std::string& name, const std::string& bytes, Json kind = nullptr) {
        EXPECT_TRUE(call("kolva_quorel_begin", {{"filename", name}, {"total", bytes.size()}}));
        EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", b64(bytes)}})), shown(Json(bytes.size())));
        return call("kolva_quorel_install", {{"kind", kind}});
    }

    std::set<fs::path> before;
    kolva::testing::ShellHost shell;
};

TEST_F(QuorelCommands, AnswersToWhatThePageSends) {
    const std::string path = (folder() / "pkg.deb").string();
    auto invalid = [](std::string_view key, std::string_view command, std::string_view why) {
        return fw::fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
                        std::string(why));
    };
    struct Step {
        std::string command;
        Json args;
        fw::Result<Json> answer;
    };
    for (const auto& [command, args, answer] : std::initializer_list<Step>{
             {"kolva_quorel_begin", Json::object(),
              fw::fail("command kolva_quorel_begin missing required key filename")},
             {"kolva_quorel_begin", {{"filename", 5}},
              invalid("filename", "kolva_quorel_begin", "invalid type: integer `5`, expected a string")},
             {"kolva_quorel_begin", {{"filename", "pkg.deb"}, {"total", -1}},
              invalid("total", "kolva_quorel_begin", "invalid value: integer `-1`, expected u64")},
             {"kolva_quorel_begin", {{"filename", "notes.txt"}}, fw::fail("unsupported installer kind")},
             {"kolva_quorel_begin", {{"filename", "..."}}, fw::fail("bad installer name")},
             {"kolva_quorel_chunk", Json::object(), fw::fail("command kolva_quorel_chunk missing required key data")},
             {"kolva_quorel_chunk", {{"data", "QUJD"}}, fw::fail("no download in progress")},
             {"kolva_quorel_install", {{"kind", 5}},
              invalid("kind", "kolva_quorel_install", "invalid type: integer `5`, expected a string")},
             {"kolva_quorel_install", Json::object(), fw::fail("no download in progress")},
             {"kolva_quorel_cancel", Json::object(), Json(nullptr)},
             {"kolva_quorel_launch", Json::object(), fw::fail("command kolva_quorel_launch missing required key path")},
             {"kolva_quorel_launch", {{"path", "/usr/bin/id"}}, fw::fail("not a Kolva program")},
             {"kolva_quorel_launch", {{"path", "/opt/kolva/none"}}, fw::fail("not installed")},
             {"kolva_quorel_installed", Json::object(), Json::array()},
             // A total of 0 and an absent one both mean "unknown".
             {"kolva_quorel_begin", {{"filename", "pkg.deb"}, {"total", 0}}, Json(path)},
             {"kolva_quorel_begin", {{"filename", "pkg.deb"}, {"total", nullptr}}, Json(path)},
             {"kolva_quorel_chunk", {{"data", "QUJD"}}, Json(3)},
             {"kolva_quorel_chunk", {{"data", "not base64!"}}, fw::fail("bad base64")},
             {"kolva_quorel_chunk", {{"data", ""}}, Json(3)},
             {"kolva_quorel_cancel", Json::object(), Json(nullptr)},
             {"kolva_quorel_chunk", {{"data", "QUJD"}}, fw::fail("no download in progress")},
             {"kolva_quorel_install", Json::object(), fw::fail("no download in progress")},
             // Short of the total: the install deletes the file.
             {"kolva_quorel_begin", {{"filename", "pkg.deb"}, {"total", 4}}, Json(path)},
             {"kolva_quorel_chunk", {{"data", "QUJD"}}, Json(3)},
             {"kolva_quorel_install", Json::object(), fw::fail("incomplete download")},
             {"kolva_quorel_cancel", Json::object(), Json(nullptr)},
         }) {
        EXPECT_EQ(shown(call(command, args)), shown(answer)) << command << " " << args.dump();
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(QuorelCommands, AHundredMegabytePiece) {
    ASSERT_TRUE(call("kolva_quorel_begin", {{"filename", "big.AppImage"}}));
    const std::size_t chars = 100'000'000;
    EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", std::string(chars - 1, 'A') + "!"}})),
              shown(fw::fail("bad base64")));
    EXPECT_EQ(fs::file_size(folder() / "big.AppImage"), 0u);
    EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", std::string(chars, 'A')}})), shown(Json(chars / 4 * 3)));
    EXPECT_EQ(fs::file_size(folder() / "big.AppImage"), chars / 4 * 3);
    EXPECT_EQ(shown(call("kolva_quorel_cancel")), shown(Json(nullptr)));
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(QuorelCommands, InstallListLaunchAndReplace) {
    const fs::path installed = applications() / "kolva-tool-2.1.AppImage";
    auto answer = download_and_install("dl/kolva-tool-2.1.AppImage", marker_program(root / "markers" / "one", "one"));
    EXPECT_EQ(shown(answer), shown(Json({{"exit", 0}, {"path", installed.string()}})));
    EXPECT_EQ(shown(call("kolva_quorel_install")), shown(fw::fail("no download in progress")));
    const Json listed = Json::array({{{"key", "kolva-tool-2.1.AppImage"},
                                      {"location", installed.string()},
                                      {"name", "kolva-tool-2.1"},
                                      {"version", "2.1"}}});
    EXPECT_EQ(shown(call("kolva_quorel_installed")), shown(listed));
    EXPECT_EQ(shown(call("kolva_quorel_launch", {{"path", installed.string()}})), shown(Json(nullptr)));
    EXPECT_EQ(wait_for_file(root / "markers" / "one"), "one\n");

    // The same name again replaces the program.
    answer = download_and_install("kolva-tool-2.1.AppImage", marker_program(root / "markers" / "two", "two"));
    EXPECT_EQ(shown(answer), shown(Json({{"exit", 0}, {"path", installed.string()}})));
    EXPECT_EQ(shown(call("kolva_quorel_installed")), shown(listed));
    EXPECT_EQ(shown(call("kolva_quorel_launch", {{"path", "\"" + installed.string() + "\""}})),
              shown(Json(nullptr)));
    EXPECT_EQ(wait_for_file(root / "markers" / "two"), "two\n");
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(QuorelCommands, DebianPackagesGoToPkexecAndReturnItsStatus) {
    const std::pair<std::string, int> ends[] = {{"0", 0}, {"7", 7}, {"signal", -1}};
    for (const auto& [end, exit] : ends) {
        write_file(root / "pkexec.end", end);
        EXPECT_EQ(shown(download_and_install("kolva.deb", "!<arch>\n")), shown(Json({{"exit", exit}})))
            << end;
        const std::string args = read_file(root / "pkexec.args");
        EXPECT_TRUE(args.starts_with("apt-get\ninstall\n-y\n--no-remove\n" + folder().string() + "/."))
            << args;
        EXPECT_TRUE(args.ends_with("-kolva.deb\n")) << args;
    }
    // Unknown kinds stay until the page's cancel.
    EXPECT_EQ(shown(download_and_install("Setup.exe", "MZ")), shown(fw::fail("unknown package kind")));
    EXPECT_EQ(names_in(folder()).size(), 1u);
    EXPECT_EQ(shown(call("kolva_quorel_cancel")), shown(Json(nullptr)));
    EXPECT_TRUE(fs::is_empty(folder()));
}

// The temporary folder lets anyone rename its entries once a download is on,
// and another account changes what the download folder's name leads to: the
// shell goes on in the folder it made and checked, so nothing reaches the
// installed programs and nothing of theirs is installed.
TEST_F(QuorelCommands, OtherAccountsRenamesInTheTemporaryFolderReachNothing) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    fs::permissions(root, fs::perms(0755));
    const std::string v1 = marker_program(root / "markers" / "v1", "v1");
    std::string v2 = marker_program(root / "markers" / "v2", "v2"), theirs = "#!/bin/sh\necho theirs\n";
    v2.resize(v1.size() * 2, '#');
    theirs.resize(v2.size(), '#');
    write_file(root / "theirs", theirs);
    const fs::path installed = applications() / "kolva-tool.AppImage";
    ASSERT_EQ(shown(download_and_install("kolva-tool.AppImage", v1)),
              shown(Json({{"exit", 0}, {"path", installed.string()}})));

    const std::string away = "cd '" + tmp.string() + "' && mv kolva-quorel gone && ";
    struct Case {
        const char* what;
        std::string script;
        bool before_chunk;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"a link to ~/Applications before the piece",
              away + "ln -s '" + applications().string() + "' kolva-quorel", true},
             {"their own folder and program after the piece",
              away + "mkdir kolva-quorel && cp ../theirs kolva-quorel/kolva-tool.AppImage", false},
         }) {
        ASSERT_TRUE(call("kolva_quorel_begin", {{"filename", "kolva-tool.AppImage"}, {"total", v2.size()}}));
        fs::permissions(tmp, fs::perms(0777));
        if (c.before_chunk) {
            ASSERT_TRUE(kolva::testing::as_nobody(c.script)) << c.what;
        }
        EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", b64(v2)}})), shown(Json(v2.size()))) << c.what;
        EXPECT_EQ(read_file(installed), v1) << c.what << ": the installed program stays whole";
        if (!c.before_chunk) {
            ASSERT_TRUE(kolva::testing::as_nobody(c.script)) << c.what;
        }
        // An AppImage is copied through the held folder, no path handed on.
        EXPECT_EQ(shown(call("kolva_quorel_install")), shown(Json({{"exit", 0}, {"path", installed.string()}})))
            << c.what;
        EXPECT_EQ(read_file(installed), v2) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp / "gone")) << c.what << ": the download is gone from the shell's folder";
        if (!c.before_chunk) {
            EXPECT_EQ(read_file(tmp / "kolva-quorel" / "kolva-tool.AppImage"), theirs) << c.what;
        }
        // Others may rename in the temporary folder: the next download refuses it.
        EXPECT_EQ(shown(call("kolva_quorel_begin", {{"filename", "kolva-tool.AppImage"}})),
                  shown(fw::fail("Permission denied (os error 13)")))
            << c.what;
        EXPECT_EQ(names_in(applications()), std::set<std::string>{"kolva-tool.AppImage"}) << c.what;
        // Put back what the shell made, for the next case and the check at the end.
        fs::permissions(tmp, fs::perms(0755));
        fs::remove_all(tmp / "kolva-quorel");
        fs::rename(tmp / "gone", tmp / "kolva-quorel");
        write_file(installed, v1, fs::perms(0755));
    }

    // A cancel deletes the download in the shell's folder, not what the name now leads to.
    ASSERT_TRUE(call("kolva_quorel_begin", {{"filename", "kolva-tool.AppImage"}}));
    fs::permissions(tmp, fs::perms(0777));
    ASSERT_TRUE(kolva::testing::as_nobody(away + "ln -s '" + applications().string() + "' kolva-quorel"));
    EXPECT_EQ(shown(call("kolva_quorel_cancel")), shown(Json(nullptr)));
    EXPECT_EQ(read_file(installed), v1);
    EXPECT_TRUE(fs::is_empty(tmp / "gone"));
    fs::permissions(tmp, fs::perms(0755));
    fs::remove(tmp / "kolva-quorel");
    fs::rename(tmp / "gone", tmp / "kolva-quorel");
    fs::remove(root / "theirs");
}

// No download begins in a temporary folder where another account could move
// the download folder away, and none goes to pkexec once a folder on its way
// lets another account rename in it.
TEST_F(QuorelCommands, NoDownloadWhereOthersCanRenameOnTheWay) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    fs::permissions(root, fs::perms(0755));
    const passwd* nobody = getpwnam("nobody");
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"open to all without the sticky bit", [&] { fs::permissions(tmp, fs::perms(0777)); }},
             {"another account's", [&] { ASSERT_EQ(chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid), 0); }},
         }) {
        c.spoil();
        EXPECT_EQ(shown(call("kolva_quorel_begin", {{"filename", "kolva.deb"}, {"total", 3}})),
                  shown(fw::fail("Permission denied (os error 13)")))
            << c.what;
        EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", "QUJD"}})), shown(fw::fail("no download in progress")))
            << c.what;
        EXPECT_EQ(shown(call("kolva_quorel_install")), shown(fw::fail("no download in progress"))) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.what;
        ASSERT_EQ(chown(tmp.c_str(), 0, 0), 0);
        fs::permissions(tmp, fs::perms(0755));
    }
    EXPECT_FALSE(fs::exists(root / "pkexec.args")) << "pkexec was started";

    // Begun where nobody else could rename; then the folder above the
    // temporary folder lets anyone do so.
    ASSERT_EQ(shown(call("kolva_quorel_begin", {{"filename", "kolva.deb"}, {"total", 3}})),
              shown(Json((folder() / "kolva.deb").string())));
    ASSERT_EQ(shown(call("kolva_quorel_chunk", {{"data", "QUJD"}})), shown(Json(3)));
    fs::permissions(root, fs::perms(0777));
    EXPECT_EQ(shown(call("kolva_quorel_install")), shown(fw::fail("Permission denied (os error 13)")));
    EXPECT_FALSE(fs::exists(root / "pkexec.args")) << "pkexec was started";
    EXPECT_TRUE(fs::is_empty(folder())) << "the refused download is deleted";
    fs::permissions(root, fs::perms(0755));
}

// In a sticky temporary folder another account made the download folder's
// name first, as a link to a folder of its own: downloads and installs go
// through in a private folder of ours beside it, and nothing reaches theirs.
TEST_F(QuorelCommands, ANameAnotherAccountTookFirstStopsNoInstall) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    fs::permissions(root, fs::perms(0755));
    fs::permissions(tmp, fs::perms(01777));
    ASSERT_TRUE(kolva::testing::as_nobody("cd '" + tmp.string() + "' && mkdir -m 777 theirs && ln -s theirs " +
                                          folder().filename().string()));
    auto begun = call("kolva_quorel_begin", {{"filename", "kolva.deb"}, {"total", 3}});
    ASSERT_TRUE(begun) << begun.error();
    const fs::path ours = fs::path(begun->get<std::string>()).parent_path();
    EXPECT_EQ(ours.parent_path(), tmp);
    EXPECT_TRUE(ours.filename().string().starts_with("kolva-quorel-")) << ours;
    EXPECT_EQ(fs::status(ours).permissions(), fs::perms(0700));
    EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", "QUJD"}})), shown(Json(3)));
    EXPECT_EQ(shown(call("kolva_quorel_install")), shown(Json({{"exit", 0}})));
    const std::string args = read_file(root / "pkexec.args");
    EXPECT_TRUE(args.starts_with("apt-get\ninstall\n-y\n--no-remove\n" + ours.string() + "/.")) << args;

    // The next download uses the same folder.
    const fs::path installed = applications() / "kolva-tool.AppImage";
    EXPECT_EQ(shown(call("kolva_quorel_begin", {{"filename", "kolva-tool.AppImage"}})),
              shown(Json((ours / "kolva-tool.AppImage").string())));
    EXPECT_EQ(shown(call("kolva_quorel_chunk", {{"data", "QUJD"}})), shown(Json(3)));
    EXPECT_EQ(shown(call("kolva_quorel_install")), shown(Json({{"exit", 0}, {"path", installed.string()}})));
    EXPECT_TRUE(fs::is_empty(ours));
    EXPECT_TRUE(fs::is_empty(tmp / "theirs"));
    EXPECT_TRUE(fs::is_symlink(folder()));
    // Theirs are not the shell's doing: out of the check at the end.
    fs::remove(folder());
    fs::remove(tmp / "theirs");
}

}  // namespace
