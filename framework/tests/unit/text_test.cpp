#include "fw/text.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_space(" \t\n0\r\n"), "0");
    EXPECT_EQ(trim_space("\xc2\xa0" "a b" "\xe2\x80\xa8"), "a b");  // U+00A0, U+2028
    EXPECT_EQ(trim_space("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");   // U+200B is not white space
    EXPECT_EQ(trim_space("\xff "), "\xff");                          // broken bytes stay
    EXPECT_EQ(trim_space(" \x80"), "\x80");
    EXPECT_EQ(trim_space("   "), "");
    EXPECT_EQ(trim_space_start("\xe3\x80\x80 a\xe2\x80\x83"), "a\xe2\x80\x83");  // U+3000, U+2003
}

TEST(Text, SplitSpaceCutsAtRunsOfUnicodeWhiteSpace) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(split_space("  a \t b\n"), (Parts{"a", "b"}));
    // U+00A0, U+3000, U+2028, U+2003 and U+0085 between and around the parts.
    EXPECT_EQ(split_space("\xc2\xa0" "a" "\xe3\x80\x80" "b" "\xe2\x80\xa8\xe2\x80\x83" "c" "\xc2\x85"),
              (Parts{"a", "b", "c"}));
    EXPECT_EQ(split_space("a" "\xe2\x80\x8b" "b"), (Parts{"a" "\xe2\x80\x8b" "b"}));  // U+200B joins
    EXPECT_EQ(split_space("\xff \xc2"), (Parts{"\xff", "\xc2"}));  // broken bytes are parts
    EXPECT_EQ(split_space(" \xe3\x80\x80 "), Parts{});
    EXPECT_EQ(split_space(""), Parts{});
}

TEST(Text, SplitAtKeepsEmptyParts) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(split_at("root:x:0::/root", ':'), (Parts{"root", "x", "0", "", "/root"}));
    EXPECT_EQ(split_at("", ','), Parts{""});
}

TEST(Text, ValidUtf8RejectsMalformedSequences) {
    EXPECT_TRUE(valid_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(valid_utf8(bad)) << bad;
}

TEST(Text, DecodeUtf8ReadsOneSequenceAtItsOffset) {
    struct Case {
        std::string_view text;
        std::size_t at, length;
        char32_t code_point;
    };
    const Case cases[] = {
        {"a", 0, 1, U'a'},
        {"x\xc3\xa9", 1, 2, 0xE9},
        {"\xe2\x82\xac!", 0, 3, 0x20AC},
        {"ab\xf0\x9f\x98\x80", 2, 4, 0x1F600},
        {"\xf4\x8f\xbf\xbf", 0, 4, 0x10FFFF},
        {"a\xe2\x82", 1, 0, 0},      // cut short by the end of the text
        {"\xe2\x82" "a", 0, 0, 0},  // cut short by a character
        {"\xa9", 0, 0, 0},            // a continuation byte
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decode_utf8(c.text, c.at, cp), c.length) << c.text;
        if (c.length) {
            EXPECT_EQ(cp, c.code_point) << c.text;
        }
    }
}

}  // namespace
}  // namespace fw
