// The signature test and the choice of the folder to walk. Trees are walked
// through the commands (commands_test.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "security_suite/scan.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using kolva::security_suite::detect_signature;
using kolva::security_suite::kSignature;

namespace {

// The edge cases below are computed from this size, so they only hit the edges while it matches
// the size of the scanner's reads.
constexpr std::size_t kPiece = 64 * 1024;  // what the test reads at a time

class Scan : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes) {
        std::ofstream(root / name, std::ios::binary) << bytes;
        return (root / name).string();
    }

    kolva::testing::TempDir dir{"kolva-scan-test"};
    const fs::path root = dir.path();
};

// Puts text after offset filler bytes and pads the end up to total; a total no larger than the
// result adds nothing. With a piece of 65536 bytes, at(kPiece - 68, sig, kPiece + 10) puts the
// 68-byte signature at 65468 to 65535, the last bytes of the first piece, and 10 more bytes in the
// second.
std::string at(std::size_t offset, std::string_view text, std::size_t total = 0) {
    std::string bytes(offset, 'a');
    bytes += text;
    if (bytes.size() < total) bytes.resize(total, 'z');
    return bytes;
}

TEST_F(Scan, FindsTheSignatureAnywhereInTheFileAndNothingElse) {
    const std::string sig(kSignature);
    std::string lower = sig;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string bytes;
        bool hit;
    };
    // A signature can have up to 67 bytes in one piece and the last in the next, so matching needs
    // bytes carried across the edge. The apart case puts a dash at offset 65536, between the two
    // halves, and must not match. The final case ends a piece with 67 right characters and goes on
    // with z, so a partial match must not count either.
    const Case cases[] = {
        {"exactly the text", sig, true},
        {"followed by a line end", sig + "\n", true},
        {"preceded and followed by other bytes", "head " + sig + " tail", true},
        {"between invalid UTF-8", "\xff\xc3" + sig + "\xe2\x82", true},
        {"67 of its characters", sig.substr(0, 67), false},
        {"its last 67 characters", sig.substr(1), false},
        {"in lower case", lower, false},
        {"empty", "", false},
        // Around the edges of the pieces the file is read in.
        {"ending at the first edge", at(kPiece - 68, sig, kPiece + 10), true},
        {"one byte over the edge", at(kPiece - 67, sig), true},
        {"all but one byte over the edge", at(kPiece - 1, sig), true},
        {"starting at the edge", at(kPiece, sig), true},
        {"across the second edge", at(2 * kPiece - 30, sig, 3 * kPiece), true},
        {"halves on both sides of an edge, apart", at(kPiece - 34, sig.substr(0, 34) + "-" + sig.substr(34)), false},
        {"67 characters up to the end of a piece", at(kPiece - 67, sig.substr(0, 67), kPiece + 100), false},
    };
    // The counter gives each case a file of its own.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hit = detect_signature(file("case" + std::to_string(n++), c.bytes));
        EXPECT_EQ(hit.has_value(), c.hit);
        if (hit) {
            EXPECT_EQ(*hit, "EICAR-Test-File");
        }
    }
}

TEST_F(Scan, ReadsOnlyRegularFiles) {
    std::string sig(kSignature);
    std::string infected = file("infected", sig);
    fs::create_symlink(infected, root / "link");
    fs::create_directory(root / "folder");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    // Since links are followed, it's the target that must be a regular file; this one leads to a
    // device that never ends.
    fs::create_symlink("/dev/zero", root / "zero");

    EXPECT_TRUE(detect_signature((root / "link").string()));  // links are followed
    // None of these is read, so none of them can block or run on forever.
    for (const char* path : {"folder", "fifo", "zero", "missing"})
        EXPECT_FALSE(detect_signature((root / path).string())) << path;
    // A path with a NUL byte is not taken for the part before it.
    EXPECT_FALSE(detect_signature(infected + std::string("\0x", 2)));
}

TEST(ScanRoot, FollowsTheMode) {
    using kolva::security_suite::scan_root;
    struct Case {
        std::string mode;
        std::optional<std::string> path;
        const char* home;
        std::optional<std::string> root;
    };
    // The path counts only in custom mode, and custom without one falls back to the current
    // folder. A home that is unset or not valid UTF-8 also gives ".", but an empty home is passed
    // on as empty. Mode names are case-sensitive, and an unknown one gives no root at all, which
    // differs from the fallback.
    const Case cases[] = {
        {"quick", std::nullopt, "/home/u", "/home/u"},
        {"full", "/ignored", "/home/u", "/home/u"},
        {"quick", std::nullopt, nullptr, "."},
        {"full", std::nullopt, "/home/\xff", "."},
        {"quick", std::nullopt, "", ""},
        {"custom", "/media/stick", "/home/u", "/media/stick"},
        {"custom", std::nullopt, "/home/u", "."},
        {"Quick", std::nullopt, "/home/u", std::nullopt},
        {"", std::nullopt, "/home/u", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_root(c.mode, c.path, c.home), c.root) << c.mode;
}

}  // namespace
