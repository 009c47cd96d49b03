/*
 * Runs tables of cases against real files to check two functions: one accepts a folder only when
 * nobody else could change it or the single module in it, the other opens a folder once the path
 * to it passes a similar test. A case gets a freshly built tree, changes it through its spoil
 * function, calls the function under test and compares the error text. The base path differs from
 * case to case, so the tables write {base} and the loops put the real path in before comparing.
 */
#include "fw/private_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private folder "ext" holding "mod.so", in a folder of its own under the
// system's temporary folder; each case spoils one thing about it.
struct PrivateFolderTest : testing::Test {
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and pattern holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "fw-private-folder.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        base = pattern;
        folder = base + "/ext";
        // Creation modes depend on the umask: under 002 the folder would start as 0775 and even
        // the unspoiled case would be refused. Hence the explicit chmod here and in write().
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        write(folder + "/mod.so");
    }
    // Also called by the test loops between cases. The error_code overload reports a failure
    // without throwing, and remove_all deletes links without following them, so a link back to
    // base does no harm.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // Static, so that table lambdas without a capture can call it. The temporary stream closes at
    // the end of its statement, before the mode is set.
    static void write(const std::string& path) {
        std::ofstream(path) << "module";
        ::chmod(path.c_str(), 0644);
    }

    std::string base, folder;
};

// Without an account entry the fixed number serves as well, since chown takes a uid whether or not
// an account has it.
uid_t nobody() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

// A row whose expected text is empty must pass; any other row must fail with exactly that text,
// which pins down both the path blamed and the reason.
TEST_F(PrivateFolderTest, RefusesWhatAnotherAccountCouldChange) {
    const std::string foreign = std::to_string(nobody());
    struct Case {
        const char* what;
        std::function<void(const std::string& base, const std::string& folder)> spoil;
        std::string checked;   // under base
        std::string expected;  // with {base}; empty: it passes
        // Marks rows that give a file away, which takes root; the other rows leave it at false.
        bool chowns = false;
    };
    // The same mode 01777 fails on ext but passes on base. The sticky bit keeps others from
    // renaming or removing entries they do not own, which is enough for a folder above, but it
    // does not keep them from adding entries, which matters in the folder itself.
    const Case cases[] = {
        {"private", [](auto&, auto&) {}, "ext", ""},
        {"group may write the folder", [](auto&, auto& f) { ::chmod(f.c_str(), 0775); }, "ext",
         "{base}/ext is writable by group or others"},
        {"the sticky bit does not make the folder itself private", [](auto&, auto& f) { ::chmod(f.c_str(), 01777); },
         "ext", "{base}/ext is writable by group or others"},
        {"group may write the module", [](auto&, auto& f) { ::chmod((f + "/mod.so").c_str(), 0664); }, "ext",
         "{base}/ext/mod.so is writable by group or others"},
        {"others may write the module", [](auto&, auto& f) { ::chmod((f + "/mod.so").c_str(), 0646); }, "ext",
         "{base}/ext/mod.so is writable by group or others"},
        {"a foreign module", [](auto&, auto& f) { (void)::chown((f + "/mod.so").c_str(), nobody(), -1); }, "ext",
         "{base}/ext/mod.so is owned by uid " + foreign, true},
        {"a foreign folder", [](auto&, auto& f) { (void)::chown(f.c_str(), nobody(), -1); }, "ext",
         "{base}/ext is owned by uid " + foreign, true},
        {"a foreign folder above", [](auto& b, auto&) { (void)::chown(b.c_str(), nobody(), -1); }, "ext",
         "{base} is owned by uid " + foreign, true},
        {"others may rename the folder", [](auto& b, auto&) { ::chmod(b.c_str(), 0777); }, "ext",
         "{base} is writable by group or others"},
        {"group may rename the folder", [](auto& b, auto&) { ::chmod(b.c_str(), 0770); }, "ext",
         "{base} is writable by group or others"},
        {"a sticky folder above, as /tmp is", [](auto& b, auto&) { ::chmod(b.c_str(), 01777); }, "ext", ""},
        {"a second module", [](auto&, auto& f) { write(f + "/other.so"); }, "ext",
         "{base}/ext/other.so is an unexpected entry"},
        {"a hidden file", [](auto&, auto& f) { write(f + "/.hidden"); }, "ext",
         "{base}/ext/.hidden is an unexpected entry"},
        {"a subfolder", [](auto&, auto& f) { fs::create_directory(f + "/sub"); }, "ext",
         "{base}/ext/sub is an unexpected entry"},
        {"the module is a link",
         [](auto& b, auto& f) {
             // The target is a regular file with a good mode and lies outside ext, so the link
             // itself is the one thing to object to.
             write(b + "/real.so");
             fs::remove(f + "/mod.so");
             fs::create_symlink(b + "/real.so", f + "/mod.so");
         },
         "ext", "{base}/ext/mod.so is not a regular file"},
        {"the module is a folder",
         [](auto&, auto& f) {
             // The file goes first because the folder needs its name.
             fs::remove(f + "/mod.so");
             fs::create_directory(f + "/mod.so");
         },
         "ext", "{base}/ext/mod.so is not a regular file"},
        {"no module", [](auto&, auto& f) { fs::remove(f + "/mod.so"); }, "ext", "{base}/ext/mod.so is missing"},
        {"the folder is a link", [](auto& b, auto& f) { fs::create_directory_symlink(f, b + "/link"); }, "link",
         "{base}/link: Not a directory (os error 20)"},
        {"a folder above is a link", [](auto& b, auto&) { fs::create_directory_symlink(b, b + "/up"); }, "up/ext",
         "{base}/up: Not a directory (os error 20)"},
        {"no folder", [](auto&, auto&) {}, "none", "{base}/none: No such file or directory (os error 2)"},
    };
    int skipped = 0;
    for (const Case& c : cases) {
        // Without root the chown would fail and leave the tree unspoiled, so the row would wrongly
        // seem to pass the check.
        if (c.chowns && ::geteuid() != 0) {
            ++skipped;
            continue;
        }
        // The old tree is removed before SetUp() overwrites base, the only record of where it is.
        // The last tree is left to the framework's own TearDown().
        TearDown();
        SetUp();
        c.spoil(base, folder);
        auto result = fw::check_private_folder(base + "/" + c.checked, "mod.so", ::geteuid());
        std::string expected = c.expected;
        // Six is the length of "{base}". For example "{base}/ext/mod.so is missing" becomes
        // "/tmp/fw-private-folder.a1B2c3/ext/mod.so is missing".
        if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, base);
        if (expected.empty())
            EXPECT_TRUE(result) << c.what << ": " << result.error();
        else
            EXPECT_EQ(result ? std::string("passes") : result.error(), expected) << c.what;
    }
    // Reported after the loop, so the rows that need no root have already been checked.
    if (skipped) GTEST_SKIP() << skipped << " cases need root to hand a file to another account";
}

// The walk alone: the folder reached is held to the rule of those above, and
// a fault says whether a folder broke it or a call failed.
TEST_F(PrivateFolderTest, OpensAFolderNobodyElseCanRenameIn) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string checked;  // under base
        std::string fault;    // with {base}; empty: it opens
        // Stays 0 when a folder breaks the rule; holds the errno value when a system call failed.
        int error = 0;
        bool chowns = false;
    };
    // The lambdas capture the fixture, not copies of its paths, so they see the base and folder
    // that SetUp() has just assigned. Sticky ext passes here, unlike in the table above.
    const Case cases[] = {
        {"private", [] {}, "ext", ""},
        {"sticky and open to all, as /tmp is", [&] { ::chmod(folder.c_str(), 01777); }, "ext", ""},
        {"open to all", [&] { ::chmod(folder.c_str(), 0777); }, "ext", "{base}/ext is writable by group or others"},
        {"open to all above", [&] { ::chmod(base.c_str(), 0777); }, "ext", "{base} is writable by group or others"},
        {"another account's", [&] { (void)::chown(folder.c_str(), nobody(), -1); }, "ext",
         "{base}/ext is owned by uid " + std::to_string(nobody()), 0, true},
        {"a link", [&] { fs::create_directory_symlink(folder, base + "/link"); }, "link",
         "{base}/link: Not a directory (os error 20)", ENOTDIR},
        {"missing", [] {}, "none", "{base}/none: No such file or directory (os error 2)", ENOENT},
    };
    for (const Case& c : cases) {
        if (c.chowns && ::geteuid() != 0) continue;
        TearDown();
        SetUp();
        c.spoil();
        auto opened = fw::open_rename_safe_folder(base + "/" + c.checked, ::geteuid());
        std::string expected = c.fault;
        if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, base);
        if (expected.empty()) {
            ASSERT_TRUE(opened) << c.what << ": " << opened.error().text();
            // Equal device and inode numbers show that the descriptor refers to the very folder
            // the path names. Comparing with folder is enough, as each row that opens checks
            // "ext".
            struct stat held, there;
            ASSERT_EQ(::fstat(opened->get(), &held), 0);
            ASSERT_EQ(::stat(folder.c_str(), &there), 0);
            EXPECT_TRUE(held.st_dev == there.st_dev && held.st_ino == there.st_ino) << c.what;
            continue;
        }
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error().text(), expected) << c.what;
        EXPECT_EQ(opened.error().error, c.error) << c.what;
    }
}

}  // namespace
