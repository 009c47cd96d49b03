// The chunked downloads' folder in the temporary folder (self-update's
// "kolva-update", the installer bridge's "kolva-quorel"): private when made,
// refused when someone else could change what is in it or rename it, and
// made anew beside a name that another account took first; and the files
// of the downloads in it, with what each has received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "common/download.hpp"
#include "common/process.hpp"
#include "other_account.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kDenied = "Permission denied (os error 13)";

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string uid_of_nobody() {
    const passwd* nobody = getpwnam("nobody");
    return nobody ? std::to_string(nobody->pw_uid) : "";
}

// What `run` gave, and what it wrote to standard error meanwhile.
template <typename Run>
auto with_log(Run run) {
    ::testing::internal::CaptureStderr();
    auto result = run();
    return std::pair(std::move(result), ::testing::internal::GetCapturedStderr());
}

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Others may pass through the test's folder: the download folder
        // alone has to keep them out.
        fs::permissions(root, fs::perms(0755));
        if (const char* tmp = getenv("TMPDIR")) saved = tmp;
        setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override { saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR"); }

    // A fresh folder of the test's, 0755, as the temporary folder.
    fs::path fresh_temporary_folder(const std::string& name) {
        const fs::path tmp = root / name;
        fs::create_directory(tmp);
        fs::permissions(tmp, fs::perms(0755));
        setenv("TMPDIR", tmp.c_str(), 1);
        return tmp;
    }

    // In /tmp: another account can reach it, and no folder on the way lets
    // others rename in it.
    kolva::testing::TempDir dir{"download-folder-test", "/tmp"};
    const fs::path root = dir.path();
    std::optional<std::string> saved;
};

TEST_F(DownloadFolder, IsMadePrivateWhateverTheUmask) {
    const mode_t old = umask(0);
    auto held = kolva::open_download_folder("kolva-quorel");
    umask(old);
    ASSERT_TRUE(held) << held.error();
    const std::string folder = (*held)->path;
    EXPECT_EQ(folder, (root / "kolva-quorel").string());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
    if (geteuid() == 0) {
        // Root ignores permissions: another user tries, in a child.
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const std::string probe = folder + "/probe";
        auto run = kolva::run_and_wait({"setpriv",
                                        {"--reuid=" + std::to_string(nobody->pw_uid),
                                         "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "/bin/sh",
                                         "-c", "echo x > '" + probe + "'"},
                                        kolva::Stdio::Null});
        ASSERT_TRUE(run) << run.error();
        EXPECT_NE(run->status, 0);
        EXPECT_FALSE(fs::exists(probe));
    }

    // An existing folder of ours that only we can write to stays, with its files.
    fs::permissions(folder, fs::perms(0755));
    std::ofstream(root / "kolva-quorel" / "kept") << "x";
    auto again = kolva::open_download_folder("kolva-quorel");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->path, folder);
    EXPECT_TRUE(fs::exists(root / "kolva-quorel" / "kept"));

    // Others may pass through such a folder, so a download in it is ours alone.
    const mode_t before = umask(0);
    auto file = kolva::new_download_file("kolva-quorel", "tool.AppImage");
    umask(before);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(fs::status(file->path()).permissions(), fs::perms(0600));

    // A link in the download's place is neither followed nor written through.
    std::ofstream(root / "target") << "keep";
    fs::remove(file->path());
    fs::create_symlink(root / "target", file->path());
    EXPECT_EQ(kolva::new_download_file("kolva-quorel", "tool.AppImage").error(),
              "Too many levels of symbolic links (os error 40)");
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(kolva::append_to_download(*file, {&byte, 1}));
    std::ifstream target(root / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
}

TEST_F(DownloadFolder, RefusesAFolderOfOursOthersCouldChange) {
    for (fs::perms mode : {fs::perms(0777), fs::perms(0770), fs::perms(01777)}) {
        const fs::path folder = root / "kolva-quorel";
        fs::create_directory(folder);
        fs::permissions(folder, mode);
        auto [held, log] = with_log([] { return kolva::open_download_folder("kolva-quorel"); });
        EXPECT_EQ(held ? "opened" : held.error(), kDenied) << int(mode);
        EXPECT_EQ(log, "download folder: refused " + folder.string() + ": " + folder.string() +
                           " is writable by group or others\n");
        fs::remove_all(folder);
    }
}

// Every folder on the way to the download folder is one in which nobody else
// can rename: else another account could move the download folder away
// between the last check and the program that is given its path.
TEST_F(DownloadFolder, RefusesATemporaryFolderOthersCouldRenameIn) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& tmp)> spoil;
        std::string reason;  // of the test's temporary folder; none: it passes
        bool needs_root = false;
    };
    const Case cases[] = {
        {"open to all", [](const fs::path& t) { fs::permissions(t, fs::perms(0777)); },
         "is writable by group or others"},
        {"open to the group", [](const fs::path& t) { fs::permissions(t, fs::perms(0770)); },
         "is writable by group or others"},
        {"sticky, as /tmp is", [](const fs::path& t) { fs::permissions(t, fs::perms(01777)); }, ""},
        {"a folder above open to all",
         [](const fs::path& t) {
             fs::permissions(t, fs::perms(0777));
             fs::create_directory(t / "below");
             setenv("TMPDIR", (t / "below").c_str(), 1);
         },
         "is writable by group or others"},
        {"another account's", [](const fs::path& t) { ASSERT_EQ(chown(t.c_str(), std::stoi(uid_of_nobody()), -1), 0); },
         "is owned by uid " + uid_of_nobody(), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.needs_root && !kolva::testing::can_be_another_account()) continue;
        const fs::path tmp = fresh_temporary_folder("case" + std::to_string(++n));
        c.spoil(tmp);
        const std::string download = std::string(getenv("TMPDIR")) + "/kolva-update";
        auto [held, log] = with_log([] { return kolva::open_download_folder("kolva-update"); });
        if (c.reason.empty()) {
            ASSERT_TRUE(held) << c.what << ": " << held.error();
            EXPECT_EQ((*held)->path, download) << c.what;
            EXPECT_EQ(log, "") << c.what;
            continue;
        }
        EXPECT_EQ(held ? "opened" : held.error(), kDenied) << c.what;
        EXPECT_EQ(log, "download folder: refused " + download + ": " + tmp.string() + " " + c.reason + "\n") << c.what;
        EXPECT_FALSE(fs::exists(download)) << c.what << ": made in a folder others can rename in";
    }
}

// A name that someone else took first stops nothing: a private folder of ours
// beside it takes the downloads, and nothing is written into or through
// what bears the name.
TEST_F(DownloadFolder, ANameTakenByAnotherAccountGetsAFolderOfOursBesideIt) {
    const bool as_root = kolva::testing::can_be_another_account();
    fs::permissions(root, fs::perms(01777));
    std::ofstream(root / "target") << "keep";
    struct Case {
        const char* what;
        std::function<void(const fs::path& name)> make;
        std::string reason;
        bool by_nobody = false;
    };
    const std::string their = as_root ? "cd '" + root.string() + "' && " : "";
    const Case cases[] = {
        {"a link to a folder of ours",
         [&](const fs::path& p) {
             fs::create_directory(root / "real");
             fs::create_directory_symlink(root / "real", p);
         },
         "is a symbolic link"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
        {"their open folder holding a link",
         [&](const fs::path& p) {
             ASSERT_TRUE(kolva::testing::as_nobody(their + "mkdir -m 777 " + p.filename().string() + " && ln -s '" +
                                                   (root / "target").string() + "' " + p.filename().string() +
                                                   "/tool.deb"));
         },
         "is owned by uid " + uid_of_nobody(), true},
        {"a link to their own folder",
         [&](const fs::path& p) {
             ASSERT_TRUE(kolva::testing::as_nobody(their + "mkdir theirs && ln -s theirs " + p.filename().string()));
         },
         "is a symbolic link", true},
    };
    for (const Case& c : cases) {
        if (c.by_nobody && !as_root) continue;
        const fs::path name = root / "kolva-update";
        c.make(name);
        const auto before = fs::symlink_status(name).type();
        auto [held, log] = with_log([] { return kolva::open_download_folder("kolva-update"); });
        ASSERT_TRUE(held) << c.what << ": " << held.error();
        const std::string made = (*held)->path;
        EXPECT_TRUE(std::regex_match(made, std::regex(name.string() + "-[A-Za-z0-9]{6}"))) << c.what << ": " << made;
        EXPECT_EQ(log, "download folder: " + name.string() + " " + c.reason + ": using " + made + " instead\n")
            << c.what;
        struct stat st;
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700) << c.what;

        // Its downloads go there; the name is left as it was.
        auto file = kolva::new_download_file("kolva-update", "tool.deb");
        ASSERT_TRUE(file) << c.what << ": " << file.error();
        EXPECT_EQ(file->path(), made + "/tool.deb") << c.what;
        const std::uint8_t byte = 'x';
        EXPECT_TRUE(kolva::append_to_download(*file, {&byte, 1})) << c.what;
        EXPECT_EQ(read_file(made + "/tool.deb"), "x") << c.what;
        // Its path may be handed to another program: nobody else can rename on it.
        struct stat written;
        ASSERT_TRUE(file->status(written, AT_SYMLINK_NOFOLLOW)) << c.what;
        auto ready = file->check_hand_over(written);
        EXPECT_TRUE(ready) << c.what << ": " << (ready ? "" : ready.error());
        EXPECT_EQ(fs::symlink_status(name).type(), before) << c.what;
        EXPECT_EQ(read_file(root / "target"), "keep") << c.what;
        for (const char* folder : {"real", "theirs"}) {
            if (fs::exists(root / folder)) {
                EXPECT_TRUE(fs::is_empty(root / folder)) << c.what;
            }
        }

        // It stays this process's folder of that name, checked again each time.
        auto [again, quiet] = with_log([] { return kolva::open_download_folder("kolva-update"); });
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_EQ((*again)->path, made) << c.what;
        EXPECT_EQ(quiet, "") << c.what;
        fs::permissions(made, fs::perms(0770));
        EXPECT_EQ(kolva::open_download_folder("kolva-update").error(), kDenied) << c.what;

        // When it has gone, the choice is made again: beside the name while
        // the name is not ours, then the name itself.
        fs::remove_all(made);
        auto other = kolva::open_download_folder("kolva-update");
        ASSERT_TRUE(other) << c.what << ": " << other.error();
        EXPECT_NE((*other)->path, made) << c.what;
        EXPECT_TRUE((*other)->path.starts_with(name.string() + "-")) << c.what;
        fs::remove_all((*other)->path);
        fs::remove_all(name);
        auto named = kolva::open_download_folder("kolva-update");
        ASSERT_TRUE(named) << c.what << ": " << named.error();
        EXPECT_EQ((*named)->path, name.string()) << c.what;
        for (const char* left : {"kolva-update", "real", "theirs"}) fs::remove_all(root / left);
    }
}

// Before a path goes to another program: every folder on it still keeps
// others out, and it leads to the held folder and the checked file.
TEST_F(DownloadFolder, AHandOverNeedsTheCheckedPathToLeadToTheCheckedFile) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& tmp, const fs::path& folder)> spoil;
        std::string error;         // "" when it may be handed over
        std::string refused = "";  // what the log line names: "tmp" or "folder"
    };
    const Case cases[] = {
        {"as it was", [](auto&, auto&) {}, ""},
        {"the temporary folder made open to all", [](auto& t, auto&) { fs::permissions(t, fs::perms(0777)); }, kDenied,
         "tmp"},
        {"the download folder made open to all", [](auto&, auto& f) { fs::permissions(f, fs::perms(0777)); }, kDenied,
         "folder"},
        {"another folder of ours in its place",
         [](auto& t, auto& f) {
             fs::rename(f, t / "moved");
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0700));
             fs::copy_file(t / "moved" / "a.deb", f / "a.deb");
         },
         "incomplete download"},
        {"another file in its place",
         [](auto&, auto& f) {
             fs::rename(f / "a.deb", f / "b.deb");
             fs::copy_file(f / "b.deb", f / "a.deb");
         },
         "incomplete download"},
        {"a link on the way",
         [](auto& t, auto&) {
             fs::rename(t, t.string() + "-real");
             fs::create_directory_symlink(t.string() + "-real", t);
         },
         "incomplete download"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path tmp = fresh_temporary_folder("case" + std::to_string(++n));
        auto file = kolva::new_download_file("kolva-quorel", "a.deb");
        ASSERT_TRUE(file) << c.what << ": " << file.error();
        std::ofstream(file->path()) << "package";
        struct stat checked;
        ASSERT_TRUE(file->status(checked, AT_SYMLINK_NOFOLLOW));
        c.spoil(tmp, tmp / "kolva-quorel");
        auto [ready, log] = with_log([&] { return file->check_hand_over(checked); });
        EXPECT_EQ(ready ? "" : ready.error(), c.error) << c.what;
        const std::string at_fault = c.refused == "tmp" ? tmp.string() : file->folder->path;
        EXPECT_EQ(log, c.refused.empty() ? ""
                                         : "download folder: refused " + file->folder->path + ": " + at_fault +
                                               " is writable by group or others\n")
            << c.what;
    }
}

// A chunked download: its file made for a name the installer rule takes,
// the count from its last start, and a file that has gone never made again.
TEST_F(DownloadFolder, ADownloadCountsFromItsLastStartIntoItsOwnFile) {
    EXPECT_EQ(kolva::new_download_file("kolva-update", "notes.txt").error(), "unsupported installer kind");
    EXPECT_FALSE(fs::exists(root / "kolva-update" / "notes.txt"));

    kolva::ChunkedDownload download;
    const std::uint8_t abc[] = {'A', 'B', 'C'};
    EXPECT_EQ(download.append(abc).error(), "no download in progress");
    auto file = kolva::new_download_file("kolva-update", "Setup.EXE");
    ASSERT_TRUE(file) << file.error();
    download.restart(*file, 3);
    EXPECT_EQ(download.append(abc), 3u);

    // A new start under the same name empties the file and counts again.
    auto again = kolva::new_download_file("kolva-update", "C:\\dl\\Setup.EXE");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path(), file->path());
    download.restart(*again, std::nullopt);
    EXPECT_EQ(fs::file_size(again->path()), 0u);
    EXPECT_EQ(download.received, 0u);
    EXPECT_EQ(download.total, 0u);
    EXPECT_EQ(download.append(abc), 3u);

    // The file is not made again when it has gone; the count stays.
    fs::remove(again->path());
    EXPECT_EQ(download.append(abc).error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(again->path()));
    EXPECT_EQ(download.received, 3u);
}

TEST_F(DownloadFolder, TheTemporaryFolderIsUsedAsAPathWithoutLinks) {
    // A relative TMPDIR is taken from the working folder.
    const fs::path here = fs::current_path();
    fs::current_path(root);
    setenv("TMPDIR", "tmp", 1);
    auto folder = kolva::open_download_folder("kolva-quorel");
    fs::current_path(here);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ((*folder)->path, (root / "tmp" / "kolva-quorel").string());

    // A TMPDIR through a link is used as what it leads to, so the paths
    // handed over hold no link that could be changed.
    fs::create_directory_symlink(root / "tmp", root / "link");
    setenv("TMPDIR", (root / "link").c_str(), 1);
    auto linked = kolva::new_download_file("kolva-quorel", "a.deb");
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->path(), (root / "tmp" / "kolva-quorel" / "a.deb").string());
}

}  // namespace
