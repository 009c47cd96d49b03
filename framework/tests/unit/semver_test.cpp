/*
 * Checks that version strings split into numbers and identifier lists, print back unchanged, and
 * are refused when malformed.
 */
#include "fw/semver.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(SemVer, ParsesCoreVersion) {
    auto v = SemVer::parse("1.0.0");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemVer{1, 0, 0, {}, {}}));
    EXPECT_EQ(v->to_string(), "1.0.0");
}

TEST(SemVer, ParsesPreReleaseAndBuild) {
    auto v = SemVer::parse("10.20.30-alpha.0.x-y+build.007");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemVer{10, 20, 30, {"alpha", "0", "x-y"}, {"build", "007"}}));
    EXPECT_EQ(v->to_string(), "10.20.30-alpha.0.x-y+build.007");
    // After the plus sign a hyphen is plain build text, so "a-b" starts no pre-release.
    EXPECT_EQ(SemVer::parse("1.0.0+a-b")->pre, std::vector<std::string>{});
}

// Leading zeros are refused in "01.0.0" and "1.0.0-01", though build identifiers such as "007" may
// have them. The last number exceeds 64 bits.
TEST(SemVer, RejectsInvalidForms) {
    for (std::string_view text : {"", "01.0.0", "1.0", "1.0.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1..0",
                                  "1.0.0-a..b", "v1.0.0", "1.0.0-a_b", " 1.0.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemVer::parse(text)) << text;
}

}  // namespace
}  // namespace fw
