// The quarantine's names, its private folder and the safety of restoring.
// The everyday path (copy, list, delete, restore) runs through the commands
// (commands_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "security_suite/quarantine.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kolva::security_suite;

namespace {

// A file that can't be opened reads as an empty string, so comparing with non-empty text fails for
// a missing file as well.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are written before the
// next line of a test runs. An existing file is truncated and keeps its mode.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// bits together with setuid, setgid and sticky.
mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Moves the file's modification time by `seconds`.
void age(const fs::path& path, int seconds) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // utimensat sets both times at once, so the access time is passed back as it was and only the
    // second entry moves.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class QuarantineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither store nor quarantine is created here: quarantine_file has to make the folder
        // itself unless a test puts something in its place first.
        folder = root / "store" / "quarantine";
        fs::create_directory(root / "home");
        source = root / "home" / "report.pdf";
        write_file(source, "kept bytes");
    }
    fw::Result<std::string> quarantine_source() {
        return quarantine_file(quarantine, folder.string(), source.string());
    }

    kolva::testing::TempDir dir{"kolva-quarantine-test"};
    // Must stay below dir, since members are initialised in the order of declaration and root is
    // taken from dir.
    fs::path root = dir.path(), folder, source;
    Quarantine quarantine;
};

TEST(QuarantineName, IsTheLastComponent) {
    // Empty and "." components are passed over from the end, so "dir/./x//" gives x. A path whose
    // last remaining component is "..", or that has none left, gives the fixed name file: "dir/.."
    // is not named after dir.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/report.pdf", "report.pdf"}, {"report.pdf", "report.pdf"}, {"dir/sub/", "sub"},
        {"dir/sub/.", "sub"},  {"dir/./x//", "x"}, {"../x", "x"}, {"dir/..", "file"},
        {"..", "file"}, {"/", "file"}, {".", "file"}, {"", "file"}, {"/.hidden", ".hidden"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(quarantine_name(path), name) << path;
}

TEST_F(QuarantineFiles, TheFolderIsPrivateAndTheCopyOnlyOwnerReadable) {
    // An open, executable mode on the source shows that the copy's 0600 isn't inherited from it.
    fs::permissions(source, fs::perms(0755));
    ASSERT_EQ(quarantine_source().value(), "report.pdf");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "report.pdf"), 0600u);
    EXPECT_EQ(read_file(folder / "report.pdf"), "kept bytes");
    // Nothing but the copy is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

TEST_F(QuarantineFiles, NoCopyGoesToAFolderThatIsALinkOrSomeoneElses) {
    fs::create_directories(folder.parent_path());
    fs::create_directory(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", folder);
    // Quarantining still succeeds when no copy can be placed; the bytes then live in the record
    // alone.
    ASSERT_TRUE(quarantine_source());
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(quarantine.at("report.pdf").data, "kept bytes");  // the record is kept all the same

    if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    // Removes the link itself and leaves its target, which frees the name for a real folder owned
    // by another user.
    fs::remove(folder);
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(quarantine_source());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(QuarantineFiles, ACopyInTheFolderIsReplacedWithoutFollowingALink) {
    fs::create_directories(folder);
    write_file(root / "victim", "untouched");
    // Writing to report.pdf in place would go through this link and overwrite victim; the link has
    // to be replaced by a new file.
    fs::create_symlink(root / "victim", folder / "report.pdf");
    ASSERT_TRUE(quarantine_source());
    EXPECT_EQ(read_file(root / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder / "report.pdf"));
    EXPECT_EQ(read_file(folder / "report.pdf"), "kept bytes");
}

TEST_F(QuarantineFiles, RestoreReplacesOnlyAnUnchangedPlainFile) {
    ASSERT_TRUE(quarantine_source());
    fs::permissions(source, fs::perms(0640));

    // Changed since it was quarantined: kept as it is, and so is the record.
    write_file(source, "newer work");
    // Ten seconds ahead makes the modification time differ from the recorded one even if both
    // writes fell within the same clock tick.
    age(source, 10);
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").error(), "cannot restore");
    EXPECT_EQ(read_file(source), "newer work");

    // A link in its place is not followed, nor replaced.
    fs::rename(source, root / "home" / "moved");
    fs::create_symlink(root / "home" / "moved", source);
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").error(), "cannot restore");
    EXPECT_EQ(read_file(root / "home" / "moved"), "newer work");
    fs::remove(source);

    // Unchanged by its time: overwritten, its mode kept.
    fs::rename(root / "home" / "moved", source);
    // The file was moved 10 s ahead above, so 20 s back leaves it about 10 s older than at
    // quarantine time. It still holds "newer work", yet it is overwritten: the time decides, not
    // the content.
    age(source, -20);
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").value(), source.string());
    EXPECT_EQ(read_file(source), "kept bytes");
    EXPECT_EQ(mode_of(source), 0640u);
    EXPECT_TRUE(quarantine.empty());
    // A successful restore drops the record, so a second one finds nothing under that name.
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").error(), "not quarantined");
}

TEST_F(QuarantineFiles, AFailedRestoreKeepsTheRecord) {
    ASSERT_TRUE(quarantine_source());
    fs::remove_all(root / "home");
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").error(), "cannot restore");
    // The second try gives the same error and not "not quarantined", which shows that the first
    // failure left the record in place.
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").error(), "cannot restore");
    EXPECT_EQ(quarantine.at("report.pdf").data, "kept bytes");

    fs::create_directory(root / "home");
    EXPECT_EQ(restore_quarantined(quarantine, "report.pdf").value(), source.string());
    EXPECT_EQ(read_file(source), "kept bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "home"), {}), 1);  // no temporary file left
}

}  // namespace
