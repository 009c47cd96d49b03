// Junk sources, the scan, the clean into a recycle folder and the disk usage,
// against temporary folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>

#include "pc_optimizer/optimizer.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using kolva::pc_optimizer::JunkSource;

class Folders : public ::testing::Test {
protected:
    fs::path at(const std::string& path) const { return root_ / path; }
    std::string text(const std::string& path) const { return at(path).string(); }
    void file(const std::string& path, const std::string& content = "x") const {
        fs::create_directories(at(path).parent_path());
        std::ofstream(at(path)) << content;
    }
    void folder(const std::string& path) const { fs::create_directories(at(path)); }

    kolva::testing::TempDir dir_{"kolva-optimizer-test"};
    const fs::path root_ = dir_.path();
};

TEST_F(Folders, SourcesComeFromTheEnvironment) {
    std::map<std::string, const char*> env{{"HOME", "/home/u"}, {"LOGS_DIR", "/var/log/app"}, {"BROWSER_CACHE_DIR", "/b"}};
    auto lookup = [&](const char* name) -> const char* { return env.contains(name) ? env[name] : nullptr; };
    auto sources = kolva::pc_optimizer::junk_sources(lookup);
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[0].folder, "/tmp");
    EXPECT_EQ(sources[0].type, "temp");
    EXPECT_EQ(sources[1].folder, "/home/u/.cache");
    EXPECT_TRUE(sources[1].folders);
    EXPECT_EQ(sources[2].type, "log");
    EXPECT_EQ(sources[3].type, "browser_cache");

    env = {{"TMPDIR", "/t"}, {"HOME", "/home/\xff"}, {"THUMBNAILS_DIR", "/th"}};
    sources = kolva::pc_optimizer::junk_sources(lookup);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].folder, "/t");
    EXPECT_EQ(sources[1].type, "thumbnail");
}

TEST_F(Folders, ScanTakesEachSourcesKindOneLevelDeep) {
    file("tmp/a.txt", "12345");
    file("target.bin", std::string(300, 'x'));
    fs::create_symlink(at("target.bin"), at("tmp/link-to-file"));
    folder("elsewhere");
    fs::create_symlink(at("elsewhere"), at("tmp/link-to-folder"));
    fs::create_symlink(at("missing"), at("tmp/dangling"));
    folder("tmp/sub");
    file("tmp/sub/deep.txt");
    ASSERT_EQ(mkfifo(at("tmp/fifo").c_str(), 0600), 0);
    folder("home/.cache/fontconfig");
    file("home/.cache/fontconfig/big", std::string(100000, 'x'));
    file("home/.cache/plain");
    file("thumbs/t.png", "png");

    std::vector<JunkSource> sources{{text("tmp"), false, "temp"},
                                    {text("home/.cache"), true, "cache"},
                                    {text("no-logs"), false, "log"},
                                    {text("thumbs"), false, "thumbnail"}};
    fw::Json junk = kolva::pc_optimizer::scan_junk(sources)["junk"];
    std::map<std::string, fw::Json> items;
    for (const auto& item : junk) items[item["name"]] = item;
    ASSERT_EQ(items.size(), 4u) << junk.dump();
    EXPECT_EQ(items[text("tmp/a.txt")], (fw::Json{{"name", text("tmp/a.txt")}, {"size", 5}, {"type", "temp"}}));
    EXPECT_EQ(items[text("tmp/link-to-file")]["size"], 300);  // the target's length
    auto cache = items[text("home/.cache/fontconfig")];
    EXPECT_EQ(cache["type"], "cache");
    struct stat st;
    ASSERT_EQ(stat(at("home/.cache/fontconfig").c_str(), &st), 0);
    EXPECT_EQ(cache["size"], std::uint64_t(st.st_size));  // the folder's own length, not its contents
    EXPECT_LT(cache["size"].get<std::uint64_t>(), 100000u);
    EXPECT_EQ(items[text("thumbs/t.png")]["type"], "thumbnail");
    EXPECT_EQ(junk.back()["type"], "thumbnail");  // sources in their order
}

TEST_F(Folders, CleanNeverReplacesWhatTheRecycleFolderHolds) {
    file("tmp/a.txt", "new");
    file("tmp/b.txt", "fresh");
    file("recycle/b.txt", "earlier");
    folder("home/.cache/full");
    file("home/.cache/full/f", "cached");
    folder("recycle/full");
    file("recycle/full/kept", "kept");
    folder("home/.cache/empty-there");
    folder("recycle/empty-there");
    std::vector<JunkSource> sources{{text("tmp"), false, "temp"}, {text("home/.cache"), true, "cache"}};

    fw::Json cleaned = kolva::pc_optimizer::clean_junk(sources, text("recycle").c_str(), geteuid())["cleaned"];
    EXPECT_EQ(cleaned, (fw::Json{{{"moved_to", text("recycle") + "/a.txt"}, {"name", text("tmp/a.txt")}}}));
    EXPECT_FALSE(fs::exists(at("tmp/a.txt")));
    std::ifstream earlier(at("recycle/b.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
    EXPECT_TRUE(fs::exists(at("tmp/b.txt")));
    EXPECT_TRUE(fs::exists(at("home/.cache/full/f")));
    EXPECT_TRUE(fs::exists(at("recycle/full/kept")));
    EXPECT_TRUE(fs::exists(at("home/.cache/empty-there")));
}

TEST_F(Folders, CleanTouchesOnlyTheUsersOwnAndNeverMovesOntoItself) {
    file("tmp/a.txt");
    std::vector<JunkSource> sources{{text("tmp"), false, "temp"}};
    // Another user's entries stay.
    EXPECT_EQ(kolva::pc_optimizer::clean_junk(sources, text("recycle").c_str(), geteuid() + 1)["cleaned"],
              fw::Json::array());
    folder("recycle");
    EXPECT_EQ(kolva::pc_optimizer::clean_junk(sources, text("recycle").c_str(), geteuid() + 1)["cleaned"],
              fw::Json::array());
    // The recycle folder is the source itself: the rename would be onto itself.
    EXPECT_EQ(kolva::pc_optimizer::clean_junk(sources, text("tmp").c_str(), geteuid())["cleaned"], fw::Json::array());
    EXPECT_TRUE(fs::exists(at("tmp/a.txt")));
    // Without a recycle folder nothing moves.
    EXPECT_EQ(kolva::pc_optimizer::clean_junk(sources, nullptr, geteuid())["cleaned"], fw::Json::array());
    EXPECT_TRUE(fs::exists(at("tmp/a.txt")));
}

TEST_F(Folders, DiskUsageListsTheFoldersOfTheRoot) {
    folder("usr");
    file("file");
    fs::create_symlink("usr", at("bin"));
    fw::Json usage = kolva::pc_optimizer::disk_usage(root_.string())["usage"];
    std::map<std::string, fw::Json> items;
    for (const auto& item : usage) items[item["name"]] = item;
    EXPECT_EQ(items.size(), 2u) << usage.dump();
    EXPECT_EQ(items[text("usr")]["type"], "directory");
    EXPECT_TRUE(items.contains(text("bin")));

    fw::Json real = kolva::pc_optimizer::disk_usage()["usage"];
    EXPECT_TRUE(std::any_of(real.begin(), real.end(), [](const fw::Json& i) { return i["name"] == "/etc"; }));
    EXPECT_EQ(kolva::pc_optimizer::disk_usage(text("missing"))["usage"], fw::Json::array());
}

}  // namespace
