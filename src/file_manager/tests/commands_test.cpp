// The file manager's commands through the real dispatcher, in the build of
// the file-manager panel, against temporary trees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>

#include "common/base64.hpp"
#include "shell_host.hpp"
#include "temp_dir.hpp"
#include "test_locale.hpp"

namespace fs = std::filesystem;
using fw::Json;

namespace {

// Set up before anything else runs (GLib reads HOME and XDG_DATA_HOME once):
// a home, with the trash in it, in a folder of the test's, and, as root, a
// tmpfs in a private mount namespace for moves across file systems.
struct TestPlace {
    // Members are built in order, so the folder exists before root copies its path. It is removed
    // last, after the destructor body has unmounted the tmpfs inside it.
    kolva::testing::TempDir dir{"kolva-fm"};
    fs::path root = dir.path(), home, other;
    // Empty means the tmpfs is mounted on other. Otherwise it holds the reason, which the test
    // that needs a second file system prints when it skips itself.
    std::string no_other;

    TestPlace() {
        home = root / "home";
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        other = root / "other";
        fs::create_directory(other);
        // The three calls run in order and stop at the first failure. unshare gives the process
        // its own mount table, and the recursive MS_PRIVATE stops mounts from spreading back to
        // the system's table. Without that second step the tmpfs could show up outside the tests.
        if (geteuid() != 0) {
            no_other = "a second file system needs root (a tmpfs in a private mount namespace)";
        } else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", other.c_str(), "tmpfs", 0, "size=64m") != 0) {
            no_other = std::string("no private tmpfs: ") + strerror(errno);
        }
    }
    ~TestPlace() {
        // A folder that is still a mount point cannot be removed, so the unmount has to come
        // before dir's own destructor.
        if (no_other.empty()) umount(other.c_str());
    }
};
// Built during static initialisation, ahead of main, so HOME already points at the test's folder
// when the first test starts. Tree reads place.root, so no Tree may be built before it.
const TestPlace place;

// A fresh folder for one test, removed after it.
class Tree {
public:
    // Joining an empty path with the / operator would add a trailing separator, so the root is
    // returned on its own. Tests compare these strings exactly.
    std::string operator()(const std::string& rel = "") const { return rel.empty() ? root_.string() : (root_ / rel).string(); }
    // Makes the folders on the way and replaces any content the file had. The stream is a
    // temporary, closed at the end of its statement, so the bytes are on disk before the path is
    // returned.
    std::string file(const std::string& rel, const std::string& content = "") const {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << content;
        return (*this)(rel);
    }
    std::string folder(const std::string& rel) const {
        fs::create_directories(root_ / rel);
        return (*this)(rel);
    }
    // The target is stored as written: a relative one counts from the link's own folder, not from
    // the tree's root, and it need not exist.
    std::string link(const std::string& rel, const std::string& target) const {
        fs::create_directories((root_ / rel).parent_path());
        fs::create_symlink(target, root_ / rel);
        return (*this)(rel);
    }
    std::string read(const std::string& rel) const { return slurp((*this)(rel)); }
    // A file that cannot be opened reads as an empty string, so comparing with some text also
    // proves that the file exists. Comparing with "" would not.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Has to stay ahead of root_, which is a reference to the path held in here.
    kolva::testing::TempDir dir_{"tree", place.root};
    const fs::path& root_ = dir_.path();
};

// GoogleTest builds a new fixture for each test, so the host and the tree start fresh. The home
// folder and the trash belong to the whole process, and tests that change them must clean up or
// use names of their own.
class FileManager : public ::testing::Test {
protected:
    fw::Result<Json> call(std::string_view name, Json args = Json::object()) { return shell.call(name, std::move(args)); }
    // A failed command is recorded as a test failure with its arguments and error text. The test
    // then goes on with a null value, so later checks on the answer may fail as well.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        EXPECT_TRUE(result) << name << " " << args.dump() << ": " << (result ? "" : result.error());
        return result ? *result : Json();
    }
    // An unexpected success is reported with its answer, and the empty string returned then also
    // fails a comparison with the expected text.
    std::string error(std::string_view name, Json args) {
        auto result = call(name, args);
        EXPECT_FALSE(result) << name << " " << args.dump() << " answered " << (result ? result->dump() : "");
        return result ? "" : result.error();
    }
    // Keeps the order of the entries, so the result can check sorting as well as content.
    static std::vector<std::string> names(const Json& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e["name"]);
        return out;
    }

    kolva::testing::ShellHost shell;
    Tree tree;
};

// One command call of a table.
struct CommandCase {
    std::string command;
    Json args;
};

// The number is the errno value: 2 is ENOENT and 22 is EINVAL. The tests below also expect 17
// (EEXIST), 20 (ENOTDIR) and 21 (EISDIR) in the same form, and compare the whole text.
const std::string kNoEntry = "No such file or directory (os error 2)";
const std::string kInvalid = "Invalid argument (os error 22)";

// Every path under the folder, links not followed, folders included.
std::set<std::string> all_paths(const std::string& root) {
    std::set<std::string> out;
    // The iterator does not enter links to folders unless told to, so a link cycle cannot trap it.
    // The root itself is not in the set.
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path());
    return out;
}

// ---- listing ----------------------------------------------------------------------

TEST_F(FileManager, ListsFoldersFirstThenByName) {
    tree.folder("b");
    tree.folder("A");
    tree.file("C.txt", "ccc");
    tree.file("a.txt", "a");
    tree.file(".bashrc");
    tree.file("Photo.JPG");
    tree.file("archive.tar.gz");
    tree.file("notes.");
    tree.file("with space.md");
    // The byte E9 alone is not valid UTF-8. Linux accepts it in a name, but JSON text cannot carry
    // it, so the listing is expected to show U+FFFD in its place.
    tree.file("caf\xe9.TXT");
    tree.link("to-folder", "b");
    tree.link("dangling", "nowhere");
    // Root may write to a 0444 file anyway, so the flag expected below has to come from the mode
    // bits for the test to hold under any user.
    fs::permissions(tree.file("ro", "r"), fs::perms(0444));

    // The trailing slash is part of the test: path comes back as it was given, while parent is
    // still the folder above and not the same folder without its slash.
    Json listing = ok("fm_list", {{"path", tree() + "/"}});
    EXPECT_EQ(listing["path"], tree() + "/");
    EXPECT_EQ(listing["parent"], place.root.string());
    // The link to a folder sorts among the folders. Files compare without case: "archive.tar.gz"
    // precedes "C.txt" although a capital C is the smaller byte, and "C.txt" precedes the "caf"
    // name because the dot is smaller than "a".
    EXPECT_EQ(names(listing["entries"]),
              (std::vector<std::string>{"A", "b", "to-folder", ".bashrc", "a.txt", "archive.tar.gz", "C.txt",
                                        "caf\uFFFD.TXT", "dangling", "notes.", "Photo.JPG", "ro", "with space.md"}));
    std::map<std::string, Json> by_name;
    for (const auto& e : listing["entries"]) by_name[e["name"]] = e;
    for (const auto& [name, e] : by_name) {
        EXPECT_EQ(e["path"], tree() + "/" + name) << "no doubled separator";
        // Pins the number of fields in an entry, so adding or dropping one in the listing means
        // changing this number too.
        EXPECT_EQ(e.size(), 10u) << e.dump();
    }
    EXPECT_EQ(by_name["C.txt"]["size"], 3);
    EXPECT_EQ(by_name["C.txt"]["ext"], "txt");
    EXPECT_FALSE(by_name["C.txt"]["readonly"]);
    EXPECT_TRUE(by_name["ro"]["readonly"]);
    EXPECT_TRUE(by_name[".bashrc"]["hidden"]);
    // A leading dot starts a hidden name and not an extension, and a trailing dot as in "notes."
    // leaves an empty one. With several dots only the last part counts.
    EXPECT_EQ(by_name[".bashrc"]["ext"], "");
    EXPECT_EQ(by_name["Photo.JPG"]["ext"], "jpg");
    EXPECT_EQ(by_name["archive.tar.gz"]["ext"], "gz");
    EXPECT_EQ(by_name["notes."]["ext"], "");
    EXPECT_EQ(by_name["caf\uFFFD.TXT"]["ext"], "txt");
    // The path carries the replacement character as well, so it no longer spells the name on disk.
    EXPECT_EQ(by_name["caf\uFFFD.TXT"]["path"], tree() + "/caf\uFFFD.TXT");
    // A link to a folder is a folder and has no size; a dangling one has its own data.
    const Json& to_folder = by_name["to-folder"];
    EXPECT_TRUE(to_folder["dir"] && to_folder["link"]);
    EXPECT_EQ(to_folder["size"], 0);
    const Json& dangling = by_name["dangling"];
    EXPECT_TRUE(dangling["link"]);
    EXPECT_FALSE(dangling["dir"]);
    EXPECT_FALSE(dangling["readonly"]);
    // The size of a link itself is the length of its target text, here 7 bytes for "nowhere".
    EXPECT_EQ(dangling["size"], std::string("nowhere").size());
    // 1,600,000,000 seconds after 1970 falls in September 2020. A file written just now has to be
    // later than that, so a time left at zero would be noticed.
    EXPECT_GT(by_name["a.txt"]["modified"].get<std::uint64_t>(), 1'600'000'000u);

    // Names equal but for case keep the order in which the folder lists them.
    Tree cases;
    // These need a file system that tells upper from lower case. They have a tree of their own so
    // that nothing else is in the listing.
    cases.file("Readme");
    cases.file("README");
    cases.file("readme");
    std::vector<std::string> listed;
    // The order of a directory read is unspecified but expected to repeat while the folder does
    // not change. Comparing with it shows that the sort leaves equal names in place.
    for (const auto& e : fs::directory_iterator(cases())) listed.push_back(e.path().filename());
    EXPECT_EQ(names(ok("fm_list", {{"path", cases()}})["entries"]), listed);
}

TEST_F(FileManager, ListingEdges) {
    Json top = ok("fm_list", {{"path", "/"}});
    EXPECT_TRUE(top["parent"].is_null());
    for (const auto& e : top["entries"]) EXPECT_EQ(e["path"], "/" + e["name"].get<std::string>());

    // A time before 1970 is 0; an entry that cannot be examined is left out.
    std::string old = tree.file("old");
    // One day before the epoch, for both the access and the modification time. Stored as an
    // unsigned number, -86400 would turn into a huge date instead of the 0 expected below.
    timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    Json listing = ok("fm_list", {{"path", tree()}});
    ASSERT_EQ(listing["entries"].size(), 1u);
    EXPECT_EQ(listing["entries"][0]["modified"], 0);

    EXPECT_EQ(error("fm_list", {{"path", tree("missing")}}), kNoEntry);
    EXPECT_EQ(error("fm_list", {{"path", old}}), "Not a directory (os error 20)");
    // An empty path is an error and does not stand for the working folder.
    EXPECT_EQ(error("fm_list", {{"path", ""}}), kNoEntry);
}

// ---- places -----------------------------------------------------------------------

TEST_F(FileManager, RootsStartWithHomeAndTheRootFolder) {
    // Made in the home that all tests share, so it is removed again at the end: a leftover folder
    // could add a place to the exact list that the next test compares.
    fs::create_directories(place.home / "Music");
    Json roots = ok("fm_roots");
    EXPECT_EQ(roots["sep"], "/");
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces, but not at those inside parentheses.
    EXPECT_EQ(roots["places"][0], (Json{{"id", "home"}, {"path", place.home.string()}}));
    EXPECT_EQ(roots["places"][1], (Json{{"id", "music"}, {"path", (place.home / "Music").string()}}));
    EXPECT_EQ(roots["drives"][0], (Json{{"name", "/"}, {"path", "/"}}));
    fs::remove(place.home / "Music");
}

// Each value of the user-dirs file stands in other Unicode white space, which
// is trimmed before the quotes are stripped. A zero-width space is no white
// space: that value stays as it is, names no folder, and lists no place.
TEST_F(FileManager, UserDirsValuesAreTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        std::string key, id, around_before, around_after;
        bool listed;
    };
    // The order of the rows matters: the expected places are collected in it and compared as an
    // array. The two bytes C2 85 are U+0085 in UTF-8.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR", "desktop", "\u2003", "\u2003", true},  // em space
        {"XDG_DOCUMENTS_DIR", "documents", "\u200b", "", false},   // zero-width space
        {"XDG_DOWNLOAD_DIR", "downloads", "\u1680\u2029", "\u205f\u202f", true},
        {"XDG_PICTURES_DIR", "pictures", "\xc2\x85", "\u3000\u00a0", true},  // next line
        {"XDG_MUSIC_DIR", "music", "\u00a0", "\u3000", true},                // no-break, ideographic
        {"XDG_VIDEOS_DIR", "videos", "\t", "\u2028", true},                  // line separator
    };
    std::string dirs;
    Json expected = Json::array();
    expected.push_back({{"id", "home"}, {"path", place.home.string()}});
    for (const auto& c : cases) {
        const fs::path own = place.home / ("own-" + c.id);
        // The folder is made for every row, the one that is not listed too. Its place is therefore
        // missing because of its value and not because the folder is.
        fs::create_directories(own);
        // The music row, for example, becomes XDG_MUSIC_DIR=, a no-break space, "$HOME/own-music"
        // in its quotes, an ideographic space and a newline. $HOME is written literally, so the
        // command has to expand it.
        dirs += c.key + "=" + c.around_before + "\"$HOME/own-" + c.id + "\"" + c.around_after + "\n";
        if (c.listed) expected.push_back({{"id", c.id}, {"path", own.string()}});
    }
    const fs::path file = place.home / ".config" / "user-dirs.dirs";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << dirs;

    // Comparing the whole array checks the order and also that no further place is listed.
    EXPECT_EQ(ok("fm_roots")["places"], expected);

    // The shared home must lose this file again, since its entries would replace the default
    // folders that the previous test relies on.
    fs::remove(file);
    for (const auto& c : cases) fs::remove(place.home / ("own-" + c.id));
}

// ---- search and totals ---------------------------------------------------------------

TEST_F(FileManager, SearchFindsNamesInAnyCase) {
    tree.file("README.md");
    tree.file("src/thread.c");
    tree.file("src/deep/Readme.txt");
    tree.file("src/other.c");
    tree.link("readlink", "src");
    // A multiset leaves the order of the hits open but keeps duplicates, so a file reached a
    // second time through the link would show as an extra name. A plain set would hide it.
    auto found = [&](Json args) {
        Json result = ok("fm_search", args);
        auto list = names(result["entries"]);
        return std::pair(std::multiset<std::string>(list.begin(), list.end()), result["complete"].get<bool>());
    };
    using Hits = std::multiset<std::string>;
    // The link to a folder matches but is not entered: thread.c is found once.
    EXPECT_EQ(found({{"root", tree()}, {"query", "REad"}}),
              std::pair(Hits{"README.md", "readlink", "thread.c", "Readme.txt"}, true));
    Json link_hit = ok("fm_search", {{"root", tree()}, {"query", "readlink"}})["entries"][0];
    EXPECT_TRUE(link_hit["dir"] && link_hit["link"]);
    EXPECT_EQ(link_hit["path"], tree("readlink"));
    // Folders are hits too, and an empty query matches every name.
    EXPECT_EQ(found({{"root", tree("src")}, {"query", ""}, {"limit", nullptr}}),
              std::pair(Hits{"thread.c", "deep", "Readme.txt", "other.c"}, true));
    // Reaching the limit is never complete; 0 finds nothing.
    EXPECT_EQ(found({{"root", tree()}, {"query", "read"}, {"limit", 4}}).second, false);
    // The query has exactly four hits. A limit of 4 is reached and so reports an incomplete search
    // even though nothing was left to find, while 5 is not reached and the search counts as
    // complete.
    EXPECT_EQ(found({{"root", tree()}, {"query", "read"}, {"limit", 5}}).second, true);
    EXPECT_EQ(found({{"root", tree()}, {"query", "read"}, {"limit", 0}}), std::pair(Hits{}, false));
    // A missing root is an empty and complete search, unlike fm_list, which answers with an error
    // for a missing folder.
    EXPECT_EQ(found({{"root", tree("missing")}, {"query", "x"}}), std::pair(Hits{}, true));

    // A folder is listed whole before its subfolders are entered.
    Json ordered = ok("fm_search", {{"root", tree("src")}, {"query", ""}});
    auto order = names(ordered["entries"]);
    // An assertion that ends the test, because back() on an empty list would be undefined.
    ASSERT_EQ(order.size(), 4u);
    // "Readme.txt" is the one hit inside "deep", so it comes after the three direct children of
    // src in whatever order the folder lists those.
    EXPECT_EQ(order.back(), "Readme.txt");
}

TEST_F(FileManager, SearchAndTotalsStopAtTheirBudgets) {
    // 300,000 entries are searched whole; one more is past the budget.
    const std::string big = tree.folder("big");
    // Creates the empty files f<from> up to but not including f<to>. ASSERT_GE returns from the
    // lambda alone, so after a failure the test goes on with fewer files.
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            int fd = open((big + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            // Closed at once, since hundreds of thousands of open files would run into the limit
            // on descriptors.
            close(fd);
        }
    };
    add(0, 300'000);
    // The query matches none of the names, so no limit on hits can end the search early and
    // "complete" depends on the number of entries alone.
    EXPECT_EQ(ok("fm_search", {{"root", big}, {"query", "nothing"}})["complete"], true);
    add(300'000, 300'001);
    EXPECT_EQ(ok("fm_search", {{"root", big}, {"query", "nothing"}})["complete"], false);
    // Totals count at most 400,000 entries.
    add(300'001, 400'001);
    // The folder now holds 400,001 empty files, f0 to f400000, and the last one goes uncounted.
    EXPECT_EQ(ok("fm_props", {{"path", big}})["contains"], (Json{{"bytes", 0}, {"dirs", 0}, {"files", 400'000}}));
}

TEST_F(FileManager, PropertiesOfFilesAndFolders) {
    tree.file("target/a.txt", "12345");
    tree.file("target/sub/b.txt", "123");
    tree.link("target/inner-link", "a.txt");
    tree.link("to-target", "target");
    tree.folder("empty");

    Json linked = ok("fm_props", {{"path", tree("to-target")}});
    EXPECT_TRUE(linked["link"] && linked["dir"]);
    // The totals are those of the link's target: 5 + 3 bytes for the two files and 5 for the inner
    // link, whose size is the length of "a.txt", 13 in all. The inner link counts as a third file,
    // and the one folder is "sub", since the target itself is not counted.
    EXPECT_EQ(linked["contains"],
              (Json{{"bytes", 5 + 3 + std::string("a.txt").size()}, {"dirs", 1}, {"files", 3}}));
    EXPECT_EQ(ok("fm_props", {{"path", tree("empty")}})["contains"], (Json{{"bytes", 0}, {"dirs", 0}, {"files", 0}}));
    Json file = ok("fm_props", {{"path", tree("target/a.txt")}});
    // Files have no totals, and the field is left out altogether rather than set to null.
    EXPECT_FALSE(file.contains("contains"));
    EXPECT_EQ(file["size"], 5);
    EXPECT_EQ(error("fm_props", {{"path", tree("missing")}}), "not found");
}

// ---- previews ---------------------------------------------------------------------

TEST_F(FileManager, PreviewsMediaAtTheLimit) {
    // 12 times 1024 times 1024 bytes. The limit is inclusive: a file of exactly this size is sent
    // whole, and one byte more is answered with "big".
    constexpr std::size_t kLimit = 12'582'912;
    std::string photo(kLimit, 'p');
    // The content is just the letter p repeated, so the media type has to come from the extension
    // and not from the data.
    tree.file("photo.png", photo);
    Json media = ok("fm_preview", {{"path", tree("photo.png")}});
    EXPECT_EQ(media["kind"], "media");
    EXPECT_EQ(media["mime"], "image/png");
    auto decoded = kolva::decode_base64(media["data"].get<std::string>());
    ASSERT_TRUE(decoded);
    // A failure here prints only a truth value, whereas EXPECT_EQ would print two strings of 12
    // MiB.
    EXPECT_TRUE(std::string(decoded->begin(), decoded->end()) == photo);
    tree.file("bigger.png", photo + "p");
    EXPECT_EQ(ok("fm_preview", {{"path", tree("bigger.png")}}), (Json{{"kind", "big"}}));
    tree.file("Photo.JPEG", "\xff\xd8");
    // The bytes FF D8 split into the six-bit groups 63, 61 and 32, which are "/", "9" and "g" in
    // base64, with one "=" as padding. The capitals in the extension make no difference.
    EXPECT_EQ(ok("fm_preview", {{"path", tree("Photo.JPEG")}}),
              (Json{{"kind", "media"}, {"mime", "image/jpeg"}, {"data", "/9g="}}));
}

TEST_F(FileManager, PreviewsTextAndBinary) {
    struct Case {
        std::string name, content;
        Json answer;
    };
    // The search for a zero byte covers the first 8000 bytes. After 8000 letters the zero is byte
    // 8001 and the file still counts as text; after 7999 letters it is byte 8000 and the file is
    // binary.
    std::string zero_at_8001(8000, 'a'), zero_at_8000(7999, 'a');
    zero_at_8001 += '\0';
    zero_at_8000 += '\0';
    // 1,048,576 bytes, of which the preview is expected to return the first 262,144 and to say
    // that it was cut.
    const std::string log(1 << 20, 'l');
    // The file called "png" has no dot and therefore no extension, so it is previewed as text.
    for (const auto& c : std::initializer_list<Case>{
             {"empty.txt", "", {{"kind", "text"}, {"text", ""}, {"truncated", false}}},
             {"png", "plain", {{"kind", "text"}, {"text", "plain"}, {"truncated", false}}},
             {"late.bin", zero_at_8001, {{"kind", "text"}, {"text", zero_at_8001}, {"truncated", false}}},
             {"early.bin", zero_at_8000, {{"kind", "binary"}}},
             {"latin1.txt", "caf\xe9!", {{"kind", "text"}, {"text", "caf\uFFFD!"}, {"truncated", false}}},
             {"app.log", log, {{"kind", "text"}, {"text", log.substr(0, 262'144)}, {"truncated", true}}},
         }) {
        tree.file(c.name, c.content);
        EXPECT_EQ(ok("fm_preview", {{"path", tree(c.name)}}), c.answer) << c.name;
    }
    // The kernel's files report size 0: nothing is read.
    EXPECT_EQ(ok("fm_preview", {{"path", "/proc/self/status"}}), (Json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));
}

TEST_F(FileManager, PreviewNeverReadsDevicesOrFifos) {
    // Opening a FIFO to read normally waits until somebody opens it to write, so a preview that
    // opened it in the plain way would hang the test here.
    ASSERT_EQ(mkfifo(tree("fifo.png").c_str(), 0644), 0);
    tree.link("zero.png", "/dev/zero");
    tree.link("zero.txt", "/dev/zero");
    // A folder with a picture's extension is told apart from the special files: it gives the
    // system's own error and not the "not a regular file" text.
    tree.folder("album.jpg");
    // Each answers at once: nothing waits for a writer or reads forever.
    for (auto name : {"fifo.png", "zero.png", "zero.txt"})
        EXPECT_EQ(error("fm_preview", {{"path", tree(name)}}), "not a regular file") << name;
    EXPECT_EQ(error("fm_preview", {{"path", tree("album.jpg")}}), "Is a directory (os error 21)");
    EXPECT_EQ(error("fm_preview", {{"path", tree("missing.png")}}), kNoEntry);
}

// ---- creating and renaming ----------------------------------------------------------------

TEST_F(FileManager, NewFilesAndFoldersTakeTheNextFreeName) {
    EXPECT_EQ(ok("fm_new_file", {{"path", tree("a.txt")}}), (Json{{"path", tree("a.txt")}}));
    // Puts content into the file that the command has just made, so that the two calls below would
    // be caught if they emptied it.
    tree.file("a.txt", "keep");
    // The number goes in front of the extension and starts at 2.
    EXPECT_EQ(ok("fm_new_file", {{"path", tree("a.txt")}}), (Json{{"path", tree("a (2).txt")}}));
    EXPECT_EQ(ok("fm_new_file", {{"path", tree("a.txt")}}), (Json{{"path", tree("a (3).txt")}}));
    EXPECT_EQ(tree.read("a.txt"), "keep");
    // A dangling link takes its name and is never written through.
    tree.link("dangling", "target");
    // The link's target does not exist, so a check that follows links would call the name free.
    // Creating the file through it would then make "target", which the next line rules out.
    EXPECT_EQ(ok("fm_new_file", {{"path", tree("dangling")}}), (Json{{"path", tree("dangling (2)")}}));
    EXPECT_FALSE(fs::exists(tree("target")));
    EXPECT_TRUE(fs::is_symlink(tree("dangling")));

    EXPECT_EQ(ok("fm_mkdir", {{"path", tree("x/y/z")}}), (Json{{"path", tree("x/y/z")}}));
    EXPECT_TRUE(fs::is_directory(tree("x/y/z")));
    // Missing parents are made, but only the last part of the path is ever numbered here.
    EXPECT_EQ(ok("fm_mkdir", {{"path", tree("x/y/z")}}), (Json{{"path", tree("x/y/z (2)")}}));
    // Number 2 was taken by the file made above, so files and folders share one sequence.
    EXPECT_EQ(ok("fm_mkdir", {{"path", tree("dangling")}}), (Json{{"path", tree("dangling (3)")}}));
    // Unlike fm_mkdir, this command does not make the missing parent.
    EXPECT_EQ(error("fm_new_file", {{"path", tree("missing/new.txt")}}), kNoEntry);

    // When every numbered name is taken the command refuses: nothing is emptied.
    tree.file("full.txt", "full");
    // Together with the plain name, this fills every number from 2 to 9999. The commands are
    // expected to give up there instead of trying 10000.
    for (int n = 2; n <= 9999; ++n) tree.file("full (" + std::to_string(n) + ").txt", "n");
    EXPECT_EQ(error("fm_new_file", {{"path", tree("full.txt")}}), "File exists (os error 17)");
    EXPECT_EQ(error("fm_mkdir", {{"path", tree("full.txt")}}), "File exists (os error 17)");
    EXPECT_EQ(tree.read("full.txt"), "full");
}

TEST_F(FileManager, Renames) {
    tree.file("a.txt", "a");
    tree.file("b.txt", "b");
    tree.link("dangling", "nowhere");
    const std::string taken = "a file with this name already exists";
    struct Case {
        std::string name, answer;
    };
    // Renaming a file to the name it already has is refused like any other taken name. The name
    // with a zero byte needs its length given, because a string built from the bare literal would
    // end at the zero.
    for (const auto& c : std::initializer_list<Case>{
             {"a.txt", taken}, {"b.txt", taken}, {"dangling", taken}, {"", "invalid name"},
             {"x/y", "invalid name"}, {".", "invalid name"}, {"..", "invalid name"},
             {std::string("n\0ul", 4), kInvalid}}) {
        EXPECT_EQ(error("fm_rename", {{"path", tree("a.txt")}, {"name", c.name}}), c.answer) << c.name;
    }
    EXPECT_EQ(ok("fm_rename", {{"path", tree("a.txt")}, {"name", "c d.txt"}}), (Json{{"path", tree("c d.txt")}}));
    EXPECT_EQ(tree.read("c d.txt"), "a");
    EXPECT_EQ(tree.read("b.txt"), "b");
    // The file left this name in the successful rename above, so a missing source is reported as
    // such.
    EXPECT_EQ(error("fm_rename", {{"path", tree("a.txt")}, {"name", "e.txt"}}), kNoEntry);
}

// Below a plain file, the call that fails is the one that needs a folder.
TEST_F(FileManager, BelowAFileIsNotADirectory) {
    const std::string f = tree.file("F", "f");
    tree.file("folder/inner", "i");
    for (const auto& c : std::initializer_list<CommandCase>{
             {"fm_mkdir", {{"path", f + "/sub"}}},
             {"fm_mkdir", {{"path", f + "/sub/deeper"}}},
             {"fm_new_file", {{"path", f + "/new"}}},
             {"fm_copy", {{"sources", {tree("folder")}}, {"dest", f}}},
             {"fm_copy", {{"sources", {tree("folder")}}, {"dest", f + "/sub"}}},
             {"fm_copy", {{"sources", {tree("folder/inner")}}, {"dest", f}}},
             {"fm_move", {{"sources", {tree("folder")}}, {"dest", f}}},
         }) {
        // Copies normally make a missing destination folder, but none can be made beneath a file,
        // and the system's error has to come through unchanged.
        EXPECT_EQ(error(c.command, c.args), "Not a directory (os error 20)") << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(tree.read("F"), "f");
    // The exact set of paths shows that the failed calls left no half-made folder behind.
    EXPECT_EQ(all_paths(tree()), (std::set<std::string>{f, tree("folder"), tree("folder/inner")}));
}

// ---- copying and moving -------------------------------------------------------------------

TEST_F(FileManager, CopyAndMoveRefuseTheItemItself) {
    // Copying "a" into its own "sub" would keep finding the copy it is making. The destinations
    // below all lead to "a" or into it, each by another spelling.
    tree.file("a/sub/f.txt", "f");
    tree.file("x/b/keep");
    tree.link("x/to-a", "../a");
    tree.folder("a-sibling");
    const std::string a = tree("a");
    // Spelled inside, through "..", relative, and through a link.
    std::string relative = fs::relative(tree("a/sub"), fs::current_path()).string();
    // Taken ahead of the refusals and compared after them, so a folder made on the way to a
    // refused destination would show up.
    const auto before = all_paths(tree());
    // Through folders that a copy would make, and "..", too.
    for (const std::string& dest : {a, a + "/", tree("a/sub"), tree("x/b/../../a/sub"), relative, tree("x/to-a/sub"),
                                    tree("x/to-a/sub/new/deeper"), tree("x/to-a"), tree("made/../a/sub"),
                                    tree("made-now/../a/sub/new"), tree("made/more/../../a/sub/new")}) {
        // The folder "made" does not exist, so "made/../a/sub" cannot be resolved yet. A copy that
        // made the folder first would turn the path into "a/sub", so the check has to see through
        // parts that are still missing.
        EXPECT_EQ(error("fm_copy", {{"sources", {a}}, {"dest", dest}}), "cannot copy a folder into itself") << dest;
        EXPECT_EQ(error("fm_move", {{"sources", {a}}, {"dest", dest}}), "cannot move a folder into itself") << dest;
    }
    // The named link is followed by a copy (its folder is copied), not by a move.
    EXPECT_EQ(error("fm_copy", {{"sources", {tree("x/to-a")}}, {"dest", tree("a/sub")}}),
              "cannot copy a folder into itself");
    // A refusal makes nothing, not even the folders on the way.
    EXPECT_EQ(all_paths(tree()), before);
    // A folder whose name only begins like the source's is not inside it.
    EXPECT_EQ(ok("fm_copy", {{"sources", {a}}, {"dest", tree("a-sibling")}}), (Json{{"done", 1}}));
    EXPECT_EQ(tree.read("a-sibling/a/sub/f.txt"), "f");
    // A move takes the link itself, so placing it inside the folder it points to is harmless,
    // while the copy of the same link above was refused.
    EXPECT_EQ(ok("fm_move", {{"sources", {tree("x/to-a")}}, {"dest", tree("a/sub")}}), (Json{{"done", 1}}));
    EXPECT_TRUE(fs::is_symlink(tree("a/sub/to-a")));
}

TEST_F(FileManager, CopiesTreesWithLinksAsLinks) {
    tree.file("src/f.txt", "data");
    // Mode 0750 differs from what a newly made file gets, so finding it on the copy shows that the
    // mode was carried over.
    fs::permissions(tree.file("src/run.sh", "#!/bin/sh\n"), fs::perms(0750));
    tree.link("src/to-file", "f.txt");
    // The target ".." is the tree's own root, which also holds the destination. Following this
    // link would copy the tree into itself.
    tree.link("src/to-folder", "..");
    tree.link("src/dangling", "nowhere");
    // A link to itself cannot be opened at all, only read as a link.
    tree.link("src/loop", "loop");
    tree.file("src/deep/er/g.txt", "g");
    tree.link("named", "src");
    tree.folder("dest");

    // The copy takes the name of the link, "named", and not that of the folder behind it.
    EXPECT_EQ(ok("fm_copy", {{"sources", {tree("named")}}, {"dest", tree("dest")}}), (Json{{"done", 1}}));
    // The named link is followed; links inside stay links, cycles included.
    EXPECT_FALSE(fs::is_symlink(tree("dest/named")));
    EXPECT_EQ(tree.read("dest/named/f.txt"), "data");
    EXPECT_EQ(tree.read("dest/named/deep/er/g.txt"), "g");
    EXPECT_EQ(fs::status(tree("dest/named/run.sh")).permissions(), fs::perms(0750));
    for (auto [name, target] : std::initializer_list<std::pair<const char*, const char*>>{
             {"to-file", "f.txt"}, {"to-folder", ".."}, {"dangling", "nowhere"}, {"loop", "loop"}}) {
        EXPECT_TRUE(fs::is_symlink(tree("dest/named/") + name)) << name;
        EXPECT_EQ(fs::read_symlink(tree("dest/named/") + name), target) << name;
    }
    // A second copy is numbered; a file copied beside itself too.
    EXPECT_EQ(ok("fm_copy", {{"sources", {tree("src"), tree("src/f.txt")}}, {"dest", tree("dest")}}), (Json{{"done", 2}}));
    EXPECT_EQ(tree.read("dest/src/f.txt"), "data");
    EXPECT_EQ(tree.read("dest/f.txt"), "data");
    EXPECT_EQ(ok("fm_copy", {{"sources", {tree("src/f.txt")}}, {"dest", tree("src")}}), (Json{{"done", 1}}));
    EXPECT_EQ(tree.read("src/f (2).txt"), "data");
    // A folder's missing destination is made.
    EXPECT_EQ(ok("fm_copy", {{"sources", {tree("src/deep")}}, {"dest", tree("new/place")}}), (Json{{"done", 1}}));
    EXPECT_EQ(tree.read("new/place/deep/er/g.txt"), "g");
    // A dangling named source fails; an empty list does nothing.
    EXPECT_EQ(error("fm_copy", {{"sources", {tree("src/dangling")}}, {"dest", tree("dest")}}), kNoEntry);
    EXPECT_EQ(ok("fm_copy", {{"sources", Json::array()}, {"dest", tree("dest")}}), (Json{{"done", 0}}));
}

TEST_F(FileManager, CopyStopsAtTheFirstFailure) {
    tree.file("x", "x");
    tree.file("y", "y");
    tree.folder("dest");
    // Sources are handled in order. The root has no name that a copy could take, so the list stops
    // there: "x" is already copied and stays, "y" is not reached.
    EXPECT_EQ(error("fm_copy", {{"sources", {tree("x"), "/", tree("y")}}, {"dest", tree("dest")}}), "bad source");
    EXPECT_EQ(tree.read("dest/x"), "x");
    EXPECT_FALSE(fs::exists(tree("dest/y")));
    // None of these ends in a name that the moved item could have at the destination.
    for (auto bad : {"", "..", "a/.."})
        EXPECT_EQ(error("fm_move", {{"sources", {bad}}, {"dest", tree("dest")}}), "bad source") << bad;

    // Special files are an error for their entry, and nothing blocks on them.
    tree.file("odd/first.txt", "1");
    ASSERT_EQ(mkfifo(tree("odd/pipe").c_str(), 0644), 0);
    EXPECT_EQ(error("fm_copy", {{"sources", {tree("odd")}}, {"dest", tree("dest")}}), "cannot copy a special file");
    EXPECT_EQ(error("fm_copy", {{"sources", {tree("odd/pipe")}}, {"dest", tree("dest")}}), "cannot copy a special file");
    // A character device is refused like the FIFO. Reading it as a file would have given an empty
    // copy.
    EXPECT_EQ(error("fm_copy", {{"sources", {"/dev/null"}}, {"dest", tree("dest")}}), "cannot copy a special file");
    EXPECT_FALSE(fs::exists(tree("dest/pipe")));
}

TEST_F(FileManager, MovesRenameOnOneFileSystem) {
    tree.file("src/f.txt", "f");
    tree.file("dest/f.txt", "already here");
    struct stat before {};
    ASSERT_EQ(stat(tree("src/f.txt").c_str(), &before), 0);
    // The order of the sources matters: the file leaves "src" first and becomes "f (2).txt"
    // because its name is taken, and then the emptied folder follows.
    EXPECT_EQ(ok("fm_move", {{"sources", {tree("src/f.txt"), tree("src")}}, {"dest", tree("dest")}}), (Json{{"done", 2}}));
    struct stat after {};
    ASSERT_EQ(stat(tree("dest/f (2).txt").c_str(), &after), 0);
    // The same inode number means that the file was renamed. A copy made while the source still
    // exists would have another number.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(tree.read("dest/f.txt"), "already here");
    EXPECT_TRUE(fs::is_directory(tree("dest/src")));
    EXPECT_FALSE(fs::exists(tree("src")));
    // Only another file system makes a move copy: other failures are reported.
    EXPECT_EQ(error("fm_move", {{"sources", {tree("missing")}}, {"dest", tree("dest")}}), kNoEntry);
    // A move does not make the missing destination folder, though a copy does.
    EXPECT_EQ(error("fm_move", {{"sources", {tree("dest/f.txt")}}, {"dest", tree("nowhere")}}), kNoEntry);
    EXPECT_EQ(tree.read("dest/f.txt"), "already here");
}

// The user's trash: the test host gives the application a data folder of
// its own.
fs::path trash_dir() { return fs::path(g_get_user_data_dir()) / "Trash"; }

// The names in the trash (files) and the info recorded for one of them.
std::set<std::string> trashed() {
    std::set<std::string> out;
    // The folder appears with the first trashed item, and iterating over a missing one would
    // throw.
    if (fs::exists(trash_dir() / "files"))
        for (const auto& e : fs::directory_iterator(trash_dir() / "files")) out.insert(e.path().filename());
    return out;
}
// In the trash layout each item in "files" has a file of the same name plus ".trashinfo" in
// "info". If it is missing, the text is empty and the searches in it fail.
std::string trash_info(const std::string& name) { return Tree::slurp((trash_dir() / "info" / (name + ".trashinfo")).string()); }

TEST_F(FileManager, MovesAcrossFileSystemsCopyThenTrash) {
    if (!place.no_other.empty()) GTEST_SKIP() << place.no_other;
    tree.file("across/a.txt", "a");
    tree.link("across/link", "a.txt");
    tree.link("link-out", "across");
    // All tests share one trash, and an item whose name is taken there gets another one. Using the
    // tree's own folder name keeps the entry apart from those of other tests, so it can be looked
    // up by name.
    const std::string name = fs::path(tree()).filename().string() + "-across";
    // "link-out" still points to "across", which is gone after this line. The move below therefore
    // has to handle a dangling link.
    fs::rename(tree("across"), tree(name));
    fs::create_directory(place.other / "dest");

    // rename cannot cross file systems, so the command has to copy each item first and then put
    // the source in the trash.
    EXPECT_EQ(ok("fm_move", {{"sources", {tree(name), tree("link-out")}}, {"dest", (place.other / "dest").string()}}),
              (Json{{"done", 2}}));
    EXPECT_EQ(Tree::slurp((place.other / "dest" / name / "a.txt").string()), "a");
    EXPECT_EQ(fs::read_symlink(place.other / "dest" / name / "link"), "a.txt");
    // A link is moved as the link.
    EXPECT_EQ(fs::read_symlink(place.other / "dest/link-out"), "across");
    // The source is in the trash, not deleted.
    EXPECT_FALSE(fs::exists(tree(name)));
    EXPECT_TRUE(trashed().contains(name));
    EXPECT_NE(trash_info(name).find("Path=" + tree(name)), std::string::npos);

    // A copy that fails half way leaves the source whole and where it was.
    tree.file("half/a.txt", "a");
    // The pipe cannot be copied, so the copy fails at a point that depends on the order in which
    // the folder is read. Both ordinary files are checked afterwards for that reason.
    ASSERT_EQ(mkfifo(tree("half/pipe").c_str(), 0644), 0);
    tree.file("half/z.txt", "z");
    EXPECT_EQ(error("fm_move", {{"sources", {tree("half")}}, {"dest", (place.other / "dest").string()}}),
              "cannot copy a special file");
    EXPECT_EQ(tree.read("half/a.txt"), "a");
    EXPECT_EQ(tree.read("half/z.txt"), "z");
    EXPECT_TRUE(fs::is_fifo(tree("half/pipe")));
    // The source goes to the trash only after its whole copy has succeeded.
    EXPECT_FALSE(trashed().contains("half"));
}

TEST_F(FileManager, TrashKeepsTheOriginalPathAndDate) {
    tree.file("old notes.txt", "notes");
    tree.file("folder/inside", "in");
    const std::string stem = fs::path(tree()).filename().string();
    // The new name keeps a space in it, which the recorded path is expected to write as %20.
    fs::rename(tree("old notes.txt"), tree(stem + " notes.txt"));
    fs::rename(tree("folder"), tree(stem + "-folder"));
    EXPECT_EQ(ok("fm_trash", {{"paths", {tree(stem + " notes.txt"), tree(stem + "-folder")}}}), (Json{{"done", 2}}));
    EXPECT_FALSE(fs::exists(tree(stem + " notes.txt")));
    EXPECT_EQ(Tree::slurp((trash_dir() / "files" / (stem + " notes.txt")).string()), "notes");
    EXPECT_EQ(Tree::slurp((trash_dir() / "files" / (stem + "-folder") / "inside").string()), "in");
    std::string info = trash_info(stem + " notes.txt");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + tree(stem) + "%20notes.txt"), std::string::npos) << info;
    // Matches any year from 2000 to 2099, so the test does not depend on the day it runs.
    EXPECT_NE(info.find("DeletionDate=20"), std::string::npos) << info;

    EXPECT_EQ(ok("fm_trash", {{"paths", Json::array()}}), (Json{{"done", 0}}));
    // Only the fixed beginning is compared, and the detail after it is left open.
    EXPECT_TRUE(error("fm_trash", {{"paths", {tree("missing")}}}).starts_with("Error during a `trash` operation: "));
    // The empty path is not the working folder.
    EXPECT_EQ(error("fm_trash", {{"paths", {""}}}), "Error during a `trash` operation: " + kNoEntry);
    // "..", after a link, is where the system says it is.
    tree.file("real/parent/victim", "v");
    // A file of the same name at the place where plain text handling of ".." would look: "hop/.."
    // shortened as text is the tree's root, while the system follows the link first and arrives at
    // "real/parent".
    tree.file("victim", "keep");
    tree.link("hop", "real/parent/child");
    tree.folder("real/parent/child");
    fs::rename(tree("real/parent/victim"), tree("real/parent/" + stem + "-victim"));
    fs::rename(tree("victim"), tree(stem + "-victim"));
    EXPECT_EQ(ok("fm_trash", {{"paths", {tree("hop/../" + stem + "-victim")}}}), (Json{{"done", 1}}));
    EXPECT_EQ(tree.read(stem + "-victim"), "keep");
    EXPECT_FALSE(fs::exists(tree("real/parent/" + stem + "-victim")));
}

// ---- opening ------------------------------------------------------------------------

TEST_F(FileManager, OpensWithTheDesktopsOpener) {
    const std::string bin = tree.folder("bin");
    const std::string log = tree("opened.log");
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
    fs::permissions(bin + "/xdg-open", fs::perms(0755));
    const std::string saved = getenv("PATH");
    // With this folder as the whole PATH, no real opener on the machine can be started.
    setenv("PATH", bin.c_str(), 1);
    // A missing file is no error here: the command only starts the opener and answers null without
    // waiting for what comes of it.
    EXPECT_EQ(ok("fm_open", {{"path", tree("missing file.pdf")}}), Json(nullptr));
    // A relative path that looks like an option is expected to arrive as an absolute one, so the
    // opener cannot take it for a switch.
    EXPECT_EQ(ok("fm_open", {{"path", "--help"}}), Json(nullptr));
    const std::string expected = "1|" + tree("missing file.pdf") + "\n1|" + (fs::current_path() / "--help").string() + "\n";
    std::string opened;
    // Waits at most 200 times 25 ms, or 5 seconds, for the two background processes. The length is
    // the same in either order, so it can end the wait before the order is known.
    for (int i = 0; i < 200 && opened.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        opened = tree.read("opened.log");
    }
    // The two openers run on their own, in either order.
    EXPECT_TRUE(opened == expected || opened == expected.substr(expected.find('\n') + 1) + expected.substr(0, expected.find('\n') + 1)) << opened;
    fs::remove(bin + "/xdg-open");
    // No opener is left on the PATH, so starting it fails and the command reports that error.
    EXPECT_EQ(error("fm_open", {{"path", "/x"}}), kNoEntry);
    // The environment belongs to the whole process, so later tests need the old value back.
    setenv("PATH", saved.c_str(), 1);
}

// ---- under a user's locale --------------------------------------------------------------

// GTK takes the locale from the environment; under Turkish rules "I" would
// lower to a dotless i, and "\u0130" to a plain one.
class FileManagerInTurkish : public kolva::testing::TurkishLocale, public FileManager {};

// Base classes are built in the order they are listed, so the locale's fixture comes ahead of the
// shell host.
TEST_F(FileManagerInTurkish, LowerCaseFollowsNoLocale) {
    if (!locale.error().empty()) GTEST_SKIP() << locale.error();
    tree.file("j");
    tree.file("Iz\u00e9");
    tree.file("a.I\u00fc");
    tree.file("x.\u0130CO", "no icon");
    Json entries = ok("fm_list", {{"path", tree()}})["entries"];
    // With a dotless i, which is a larger code point than "j", the second name would sort after
    // "j". The order shown needs the plain "i".
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a.I\u00fc", "Iz\u00e9", "j", "x.\u0130CO"}));
    std::map<std::string, Json> ext;
    for (const auto& e : entries) ext[e["name"]] = e["ext"];
    EXPECT_EQ(ext["a.I\u00fc"], "i\u00fc");
    // Unicode's full lower case of U+0130 is two code points, "i" and the combining dot U+0307.
    // The extension is therefore not "ico", and the preview below treats the file as text.
    EXPECT_EQ(ext["x.\u0130CO"], "i\u0307co");
    EXPECT_EQ(names(ok("fm_search", {{"root", tree()}, {"query", "iz"}})["entries"]),
              (std::vector<std::string>{"Iz\u00e9"}));
    EXPECT_EQ(ok("fm_preview", {{"path", tree("x.\u0130CO")}}),
              (Json{{"kind", "text"}, {"text", "no icon"}, {"truncated", false}}));
}

// ---- what every changing command guarantees ----------------------------------------------------

// Every item under the folders with its kind and content (a link's target).
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& roots) {
    std::map<std::string, std::string> out;
    for (const auto& root : roots) {
        // The trash may not exist before the first item is put there, and the iterator would throw
        // on it.
        if (!fs::exists(root)) continue;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const auto& p = it->path();
            // Links have to be tested first, because is_regular_file follows them and would record
            // a link to a file as that file's content. Folders get no entry of their own.
            if (it->is_symlink()) out[p] = "link:" + fs::read_symlink(p).string();
            else if (it->is_regular_file()) out[p] = "file:" + std::to_string(std::hash<std::string>{}(Tree::slurp(p)));
        }
    }
    return out;
}

TEST_F(FileManager, NoChangeLosesOrOverwritesAnExistingFile) {
    tree.file("d/a.txt", "a");
    tree.file("d/a (2).txt", "a2");
    tree.file("d/b.txt", "b");
    tree.link("d/dangling", "made-through-link");
    tree.file("d/folder/inner.txt", "inner");
    tree.file("e/a.txt", "other a");
    tree.file("e/folder/inner.txt", "other inner");
    tree.link("e/b.txt", "missing-b");
    const std::string stem = fs::path(tree()).filename().string();
    tree.file("d/" + stem + "-t.txt", "trashed");

    const std::string d = tree("d"), e = tree("e");
    // The calls run one after another on the same two folders, so each row starts from what the
    // earlier ones left. Their targets mostly collide with names that exist already, dangling
    // links among them.
    for (const auto& c : std::initializer_list<CommandCase>{
             {"fm_new_file", {{"path", d + "/a.txt"}}},
             {"fm_new_file", {{"path", d + "/dangling"}}},
             {"fm_mkdir", {{"path", d + "/folder"}}},
             {"fm_mkdir", {{"path", d + "/a.txt"}}},
             {"fm_rename", {{"path", d + "/b.txt"}, {"name", "a.txt"}}},
             {"fm_rename", {{"path", d + "/b.txt"}, {"name", "dangling"}}},
             {"fm_copy", {{"sources", {d + "/a.txt", d + "/folder", d + "/b.txt"}}, {"dest", e}}},
             {"fm_copy", {{"sources", {d + "/a.txt"}}, {"dest", d}}},
             {"fm_copy", {{"sources", {d}}, {"dest", d + "/folder"}}},
             {"fm_move", {{"sources", {e + "/a.txt", e + "/folder"}}, {"dest", d}}},
             {"fm_move", {{"sources", {d + "/b.txt"}}, {"dest", e}}},
             {"fm_trash", {{"paths", {d + "/" + stem + "-t.txt"}}}},
         }) {
        const auto before = snapshot({tree(), trash_dir()});
        (void)call(c.command, c.args);
        const auto after = snapshot({tree(), trash_dir()});
        // A multiset counts copies: two files with equal content before the call need two
        // afterwards. Each match is taken out once used, and extra items that a copy adds are
        // simply left over.
        std::multiset<std::string> contents;
        for (const auto& [path, content] : after) contents.insert(content);
        for (const auto& [path, content] : before) {
            auto it = contents.find(content);
            EXPECT_TRUE(it != contents.end()) << c.command << " " << c.args.dump() << " lost " << path;
            if (it != contents.end()) contents.erase(it);
            // What stays in place keeps its content.
            if (after.contains(path)) {
                // An item that was moved or trashed is gone from its old path and is covered by
                // the content check alone. One whose path is still there must not have been
                // overwritten.
                EXPECT_EQ(after.at(path), content) << c.command << " " << c.args.dump() << " changed " << path;
            }
        }
        // Writing through the dangling link would create its target at this path.
        EXPECT_FALSE(fs::exists(d + "/made-through-link")) << c.command;
        EXPECT_FALSE(fs::exists(e + "/missing-b")) << c.command;
    }
}

TEST_F(FileManager, TextsWithNulAreRefusedBeforeAnythingChanges) {
    // The length is given because a string built from the bare literal would end at the zero byte
    // and hold just "x".
    const std::string nul("x\0y", 3);
    tree.file("a.txt", "a");
    // In the lists, the bad text follows a good one. The good item must not be handled first, so
    // every text has to be checked before the work starts.
    for (const auto& c : std::initializer_list<CommandCase>{
             {"fm_list", {{"path", nul}}},
             {"fm_search", {{"root", tree()}, {"query", nul}}},
             {"fm_search", {{"root", nul}, {"query", "a"}}},
             {"fm_props", {{"path", nul}}},
             {"fm_preview", {{"path", nul}}},
             {"fm_new_file", {{"path", tree("n") + nul}}},
             {"fm_mkdir", {{"path", tree("n") + nul}}},
             {"fm_rename", {{"path", tree("a.txt") + nul}, {"name", "b"}}},
             {"fm_copy", {{"sources", {tree("a.txt"), nul}}, {"dest", tree("d")}}},
             {"fm_copy", {{"sources", {tree("a.txt")}}, {"dest", nul}}},
             {"fm_move", {{"sources", {tree("a.txt"), nul}}, {"dest", tree()}}},
             {"fm_trash", {{"paths", {tree("a.txt"), nul}}}},
             {"fm_open", {{"path", nul}}},
         }) {
        EXPECT_EQ(error(c.command, c.args), kInvalid) << c.command;
    }
    EXPECT_EQ(tree.read("a.txt"), "a");
    // One entry left means that no command made a folder "d" or a file with a name cut off at the
    // zero byte.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree()), fs::directory_iterator()), 1);
}

}  // namespace
