// The work functions where the commands cannot point them: the places and
// drives read from a home and a mount table of the test's, and what an
// unprivileged user meets in folders it may not read or change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "file_manager/change.hpp"
#include "file_manager/entry.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/walk.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kolva::file_manager;

namespace {

class FileWork : public ::testing::Test {
protected:
    void SetUp() override { fs::permissions(root, fs::perms(0755)); }
    void TearDown() override {
        // Folders the test locked are opened up again (before the walk
        // descends into them) so that they can go.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_directory() && !it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
    }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string p(const std::string& rel) const { return (root / rel).string(); }

    kolva::testing::TempDir dir{"kolva-files"};
    const fs::path root = dir.path();
};

std::vector<std::pair<std::string, std::string>> ids(const std::vector<Place>& places) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& place : places) out.emplace_back(place.id, place.path);
    return out;
}

TEST_F(FileWork, PlacesFromTheUserDirsFile) {
    const std::string home = p("home");
    for (auto folder : {"Desktop", "Documents", "Music", "Pictures", "Videos", "T\u00e9l\u00e9chargements", "elsewhere"})
        fs::create_directories(root / "home" / folder);
    // No file: the default folders that exist, in table order.
    EXPECT_EQ(ids(file_roots(home.c_str(), p("none")).places),
              (std::vector<std::pair<std::string, std::string>>{{"home", home},
                                                               {"desktop", home + "/Desktop"},
                                                               {"documents", home + "/Documents"},
                                                               {"pictures", home + "/Pictures"},
                                                               {"music", home + "/Music"},
                                                               {"videos", home + "/Videos"}}));

    // Windows line ends, a disabled desktop, an empty music value, a
    // commented and a repeated line, a relative-free absolute value.
    write(root / "home/.config/user-dirs.dirs",
          "# XDG_PICTURES_DIR=\"$HOME/elsewhere\"\r\n"
          "XDG_DESKTOP_DIR=\"$HOME/\"\r\n"
          "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\r\n"
          "XDG_MUSIC_DIR=\"\"\r\n"
          "XDG_VIDEOS_DIR=" + home + "/elsewhere\r\n"
          "XDG_VIDEOS_DIR=\"$HOME/Videos\"\r\n");
    fs::remove(root / "home/Documents");
    fs::create_directory_symlink(root / "home/elsewhere", root / "home/Documents");
    EXPECT_EQ(ids(file_roots(home.c_str(), p("none")).places),
              (std::vector<std::pair<std::string, std::string>>{{"home", home},
                                                               {"documents", home + "/Documents"},
                                                               {"downloads", home + "/T\u00e9l\u00e9chargements"},
                                                               {"pictures", home + "/Pictures"},
                                                               {"music", home + "/Music"},
                                                               {"videos", home + "/elsewhere"}}));

    // Without HOME the home place is empty and the rest is looked up relative.
    auto places = file_roots(nullptr, p("none")).places;
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places[0].id, "home");
    EXPECT_EQ(places[0].path, "");
    EXPECT_EQ(file_roots("\xff", p("none")).places[0].path, "");
}

TEST_F(FileWork, DrivesFromTheMountTable) {
    write(root / "mounts",
          "/dev/sda1 / ext4 rw 0 0\n"
          "tmpfs /media/tmp tmpfs rw 0 0\n"
          "proc /proc proc rw 0 0\n"
          "/dev/sda2 /home ext4 rw 0 0\n"
          "/dev/sdb1 /media/user/My\\040Disk vfat rw 0 0\r\n"
          "/dev/sdc1   /mnt/usb\text4 rw 0 0\n"
          "/dev/sdd1 /run/media/u/x ext4 rw 0 0\n"
          "/dev/sdd1 /run/media/u/x ext4 rw 0 0\n"
          "/dev/sde1 /media\n"
          "/dev/sdf1 /mediax/y ext4 rw 0 0\n");
    std::vector<std::pair<std::string, std::string>> drives;
    for (const auto& d : file_roots("/nowhere", p("mounts")).drives) drives.emplace_back(d.name, d.path);
    EXPECT_EQ(drives, (std::vector<std::pair<std::string, std::string>>{{"/", "/"},
                                                                       {"My Disk", "/media/user/My Disk"},
                                                                       {"usb", "/mnt/usb"},
                                                                       {"x", "/run/media/u/x"},
                                                                       {"x", "/run/media/u/x"}}));
    EXPECT_EQ(file_roots("/nowhere", p("no-table")).drives.size(), 1u);
}

// Runs `work` as the user nobody (in a child, when this process is root)
// and answers the lines it returned.
std::string as_unprivileged(const std::function<std::string()>& work) {
    if (geteuid() != 0) return work();
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return "no user nobody";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(2);
        std::string out = work();
        if (write(pipe_fds[1], out.data(), out.size()) != ssize_t(out.size())) _exit(3);
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed: " + std::to_string(status);
}

template <class T>
std::string outcome(const fw::Result<T>& r) {
    if (!r) return r.error();
    if constexpr (std::is_same_v<T, fw::Json>) return r->dump();
    else return "ok";
}

TEST_F(FileWork, PermissionDenied) {
    write(root / "locked/secret.txt", "secret");
    fs::create_directories(root / "locked/inner");
    write(root / "tree/ok.txt", "ok");
    write(root / "tree/closed/hidden-match.txt", "x");
    write(root / "unreadable.txt", "u");
    fs::create_directories(root / "readonly");
    fs::create_directories(root / "dest");
    fs::permissions(root / "dest", fs::perms(0777));
    fs::permissions(root / "unreadable.txt", fs::perms(0));
    fs::permissions(root / "locked", fs::perms(0));
    fs::permissions(root / "tree/closed", fs::perms(0));
    fs::permissions(root / "readonly", fs::perms(0555));

    const std::string denied = "Permission denied (os error 13)";
    std::string lines = as_unprivileged([&] {
        std::string out;
        auto line = [&](const std::string& text) { out += text + "\n"; };
        line(outcome(list_folder(p("locked"))));
        auto found = search(p("tree"), "match", 500);
        line(std::to_string(found.entries.size()) + (found.complete ? " complete" : " cut"));
        auto props = properties(p("locked"));
        line(props && props->contains ? std::to_string(props->contains->files + props->contains->dirs) : "?");
        auto partial = properties(p("tree"));
        line(partial && partial->contains ? std::to_string(partial->contains->files) + " " +
                                                std::to_string(partial->contains->dirs)
                                          : "?");
        line(outcome(new_file(p("readonly/new.txt"))));
        line(outcome(make_folder(p("readonly/sub/deeper"))));
        line(outcome(copy_items({p("unreadable.txt")}, p("dest"))));
        line(outcome(copy_items({p("locked")}, p("dest"))));
        line(outcome(move_items({p("readonly")}, p("dest"))));
        return out;
    });
    EXPECT_EQ(lines, denied + "\n"                    // the folder cannot be listed
                         "0 complete\n"               // a closed folder is skipped
                         "0\n"                        // nor totalled
                         "1 1\n"                      // ok.txt and closed count, nothing inside closed
                         + denied + "\n" + denied + "\n" + denied + "\n" + denied + "\n" + denied + "\n");
    // Nothing half made: no empty copies where the reads failed.
    EXPECT_FALSE(fs::exists(root / "dest/unreadable.txt"));
    EXPECT_TRUE(fs::exists(root / "readonly"));
}

}  // namespace
