// Self-update against a private temporary folder, with the installer or the
// desktop's opener replaced by scripts that record how they were started.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "fw/handles.hpp"
#include "other_account.hpp"
#include "temp_dir.hpp"
#include "update/update.hpp"

namespace fs = std::filesystem;

namespace {

std::string b64(std::string_view bytes) {
    return fw::GFreePtr<>(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())).get();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
}

// A private TMPDIR (and a private PATH holding only `bin`) for each test.
// A desktop opener that records its arguments as the start record does.
constexpr const char* kRecordingOpener =
    "printf '%s\\n' xdg-open \"$@\" > \"$TMPDIR/record.part\" && /bin/mv \"$TMPDIR/record.part\" \"$TMPDIR/record\"\n";

class ShellUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "bin");
        saved_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        saved_path = getenv("PATH");
        setenv("TMPDIR", root.c_str(), 1);
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        if (saved_tmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_tmp.c_str(), 1);
    }

    std::uint64_t received() { return (*slot.download.lock())->received; }

    // What a started program recorded: its $0 and arguments, one a line.
    // The record is written under another name and renamed, so a record that
    // exists is whole.
    std::string recorded() {
        fs::path record = root / "record";
        for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(record);
    }

    // In /tmp: another account can reach it, and no folder on the way lets
    // others rename in it.
    kolva::testing::TempDir dir{"kolva-update-test", "/tmp"};
    const fs::path root = dir.path();
    std::string saved_tmp, saved_path;
    kolva::update::UpdateSlot slot;
};

TEST_F(ShellUpdate, ProgressAndCompletenessAgainstTheTotal) {
    struct Case {
        std::optional<std::uint64_t> total;
        std::vector<std::size_t> pieces;
        std::vector<int> percents;
        std::string install;  // "" for a successful start
    };
    write_script(root / "bin" / "xdg-open", "");
    for (const auto& c : std::initializer_list<Case>{
             {1000, {1, 4, 994, 2}, {0, 1, 100, 100}, "size mismatch"},
             {1000, {500, 500}, {50, 100}, ""},
             {std::nullopt, {3, 0, 4}, {-1, -1, -1}, ""},
             {std::nullopt, {0}, {-1}, "incomplete download"}}) {
        auto path = kolva::update::begin_update(slot, "pkg.deb", c.total);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (root / "kolva-update" / "pkg.deb").string());
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            sum += c.pieces[i];
            auto progress = kolva::update::append_update(slot, b64(std::string(c.pieces[i], 'x')));
            ASSERT_TRUE(progress) << progress.error();
            EXPECT_EQ(progress->json().dump(), fmt::format(R"({{"received":{},"total":{},"percent":{}}})", sum,
                                                           c.total.value_or(0), c.percents[i]));
        }
        EXPECT_EQ(fs::file_size(*path), sum);
        auto started = kolva::update::start_update(slot);
        EXPECT_EQ(started ? "" : started.error(), c.install);
    }
}

TEST_F(ShellUpdate, DownloadState) {
    EXPECT_EQ(kolva::update::start_update(slot).error(), "no download in progress");

    auto path = *kolva::update::begin_update(slot, "Setup.EXE", 3);
    ASSERT_TRUE(kolva::update::append_update(slot, "QUJD"));

    // A bad piece changes nothing.
    EXPECT_EQ(kolva::update::append_update(slot, "QU_D").error(), "bad base64");
    EXPECT_EQ(received(), 3u);

    // A file that has gone is not started.
    fs::remove(path);
    EXPECT_EQ(kolva::update::start_update(slot).error(), "incomplete download");

    // A file that no longer holds what was received is not started.
    std::ofstream(path) << "AB";
    EXPECT_EQ(kolva::update::start_update(slot).error(), "incomplete download");
}

TEST_F(ShellUpdate, StartsTheProgramForTheKind) {
    // The downloaded "installer" records how it was started.
    const std::string recorder = read_file(KOLVA_START_RECORD);
    write_script(root / "bin" / "xdg-open", kRecordingOpener);
    struct Case { std::string name; bool executable; std::string args; };
    for (const auto& c : std::initializer_list<Case>{
             {"Setup.EXE", true, "/S\n/UPDATE\n/R\n"},
             {"x.msi", true, "/S\n/UPDATE\n/R\n"},
             {"tool.AppImage", false, ""},
             {"pkg.deb", false, "@path"}}) {
        fs::remove(root / "record");
        auto path = *kolva::update::begin_update(slot, c.name, recorder.size());
        ASSERT_TRUE(kolva::update::append_update(slot, b64(recorder)));
        if (c.executable) fs::permissions(path, fs::perms(0755));
        auto started = kolva::update::start_update(slot);
        ASSERT_TRUE(started) << c.name << ": " << started.error();
        // A program knows itself by argv[0] and /proc/self/exe, as an AppImage does.
        std::string expected = c.args == "@path" ? "xdg-open\n" + path + "\n"
                                                 : path + "\n" + c.args + "exe=" + path +
                                                       "\nout=/dev/null\nerr=/dev/null\nmarker=\n";
        EXPECT_EQ(recorded(), expected) << c.name;
        if (c.name == "tool.AppImage") {
            EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755));
        }
    }
}

TEST_F(ShellUpdate, StartsOnlyTheFileItWroteWhateverOthersRename) {
    if (!kolva::testing::can_be_another_account()) GTEST_SKIP() << "needs root, to act as another account";
    const std::string ours = read_file(KOLVA_START_RECORD);
    // Another account's program of the announced size, which marks that it ran.
    std::string theirs = "#!/bin/sh\ntouch '" + (root / "theirs-ran").string() + "'\n";
    theirs.resize(ours.size(), '#');
    write_file(root / "theirs", theirs);
    // It moves the download folder away and puts its own in the place, with
    // its program under the download's name.
    auto swap = [&](const std::string& name) {
        return "cd '" + root.string() + "' && mv kolva-update moved && mkdir kolva-update && cp theirs kolva-update/" +
               name + " && chmod 755 kolva-update/" + name;
    };
    write_script(root / "bin" / "xdg-open", kRecordingOpener);
    struct Case {
        std::string name;
        bool before_chunk;  // the swap comes between begin and chunk, else between chunk and install
        std::string refused;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"tool.AppImage", true, ""},
             {"tool.AppImage", false, ""},
             // The desktop's opener gets a path: no folder on it may let others rename.
             {"pkg.deb", false, "Permission denied (os error 13)"},
         }) {
        const std::string at = c.name + (c.before_chunk ? ", swapped before the chunk" : ", swapped after it");
        fs::permissions(root, fs::perms(0755));
        auto path = kolva::update::begin_update(slot, c.name, ours.size());
        ASSERT_TRUE(path) << path.error();
        // From here on anyone may rename what is in the temporary folder (no sticky bit).
        fs::permissions(root, fs::perms(0777));
        if (c.before_chunk) {
            ASSERT_TRUE(kolva::testing::as_nobody(swap(c.name))) << at;
        }
        ASSERT_TRUE(kolva::update::append_update(slot, b64(ours))) << at;
        if (!c.before_chunk) {
            ASSERT_TRUE(kolva::testing::as_nobody(swap(c.name))) << at;
        }

        EXPECT_TRUE(read_file(root / "moved" / c.name) == ours) << at << ": the download went elsewhere";
        EXPECT_TRUE(read_file(root / "kolva-update" / c.name) == theirs) << at << ": their file changed";
        auto started = kolva::update::start_update(slot);
        if (c.refused.empty()) {
            ASSERT_TRUE(started) << at << ": " << started.error();
            EXPECT_EQ(recorded(), *path + "\nexe=" + (root / "moved" / c.name).string() +
                                      "\nout=/dev/null\nerr=/dev/null\nmarker=\n")
                << at;
        } else {
            EXPECT_EQ(started.error(), c.refused) << at;
            EXPECT_FALSE(fs::exists(root / "record")) << at << ": xdg-open was started";
        }
        EXPECT_FALSE(fs::exists(root / "theirs-ran")) << at;
        for (const char* left : {"kolva-update", "moved", "record"}) fs::remove_all(root / left);
    }
}

TEST_F(ShellUpdate, TheOpenerGetsNoPathThatLeadsElsewhere) {
    // Where nobody else can rename, the path can still change by our own
    // hand: the opener gets it only while it leads to the download.
    write_script(root / "bin" / "xdg-open", kRecordingOpener);
    auto path = kolva::update::begin_update(slot, "pkg.deb", 3);
    ASSERT_TRUE(path) << path.error();
    ASSERT_TRUE(kolva::update::append_update(slot, "QUJD"));
    fs::rename(root / "kolva-update", root / "moved");
    fs::create_directory(root / "kolva-update");
    fs::permissions(root / "kolva-update", fs::perms(0700));
    fs::copy_file(root / "moved" / "pkg.deb", root / "kolva-update" / "pkg.deb");
    EXPECT_EQ(kolva::update::start_update(slot).error(), "incomplete download");
    EXPECT_FALSE(fs::exists(root / "record"));
}

TEST_F(ShellUpdate, StartFailures) {
    // An installer that may not be executed, and a missing desktop opener.
    for (std::string name : {"Setup.exe", "pkg.deb"}) {
        ASSERT_TRUE(kolva::update::begin_update(slot, name, std::nullopt));
        ASSERT_TRUE(kolva::update::append_update(slot, "QUJD"));
        std::string errno_text = name == "pkg.deb" ? "No such file or directory (os error 2)"
                                                   : "Permission denied (os error 13)";
        EXPECT_EQ(kolva::update::start_update(slot).error(), "Failed to start installer: " + errno_text) << name;
    }
}

}  // namespace
