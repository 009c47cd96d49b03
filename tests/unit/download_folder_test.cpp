// The chunked downloads' folder in the temporary folder (self-update's
// "kolva-update", the installer bridge's "kolva-quorel"): private when made,
// refused when someone else could change what is in it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/installer_name.hpp"
#include "common/process.hpp"

namespace fs = std::filesystem;

namespace {

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/download-folder-test-XXXXXX";
        root = mkdtemp(pattern);
        // Others may pass through the test's folder: the download folder
        // alone has to keep them out.
        fs::permissions(root, fs::perms(0755));
        if (const char* tmp = getenv("TMPDIR")) saved = tmp;
        setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override {
        saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR");
        fs::remove_all(root);
    }

    fs::path root;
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

TEST_F(DownloadFolder, RefusesAFolderOthersCouldChange) {
    const std::string denied = "Permission denied (os error 13)";
    auto folder_of_mode = [](fs::perms mode) {
        return [mode](const fs::path& p) {
            fs::create_directory(p);
            fs::permissions(p, mode);
        };
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"writable by all", folder_of_mode(fs::perms(0777))},
             {"writable by the group", folder_of_mode(fs::perms(0770))},
             {"a link to a folder of ours",
              [&](const fs::path& p) {
                  fs::create_directory(root / "real");
                  fs::create_directory_symlink(root / "real", p);
              }},
             {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
         }) {
        const fs::path folder = root / "kolva-quorel";
        c.make(folder);
        EXPECT_EQ(kolva::open_download_folder("kolva-quorel").error(), denied) << c.what;
        fs::remove_all(folder);
        fs::remove_all(root / "real");
    }

    // Someone else's folder: as root, one given to "nobody"; otherwise one
    // of root's.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        fs::create_directory(root / "kolva-update", root);
        ASSERT_EQ(chown((root / "kolva-update").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(kolva::open_download_folder("kolva-update").error(), denied);
    } else {
        setenv("TMPDIR", "/", 1);
        EXPECT_EQ(kolva::open_download_folder("usr").error(), denied);
    }
}

TEST_F(DownloadFolder, ARelativeTemporaryFolderIsTakenFromTheWorkingFolder) {
    const fs::path here = fs::current_path();
    fs::current_path(root);
    setenv("TMPDIR", "tmp", 1);
    auto folder = kolva::open_download_folder("kolva-quorel");
    fs::current_path(here);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ((*folder)->path, (root / "tmp" / "kolva-quorel").string());
}

}  // namespace
