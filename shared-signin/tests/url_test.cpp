#include "kolva_signin/url.hpp"

#include <gtest/gtest.h>

#include "kolva_signin/text.hpp"

namespace kolva::signin {
namespace {

TEST(SigninUrl, PctEncodeKeepsUnreservedBytesOnly) {
    EXPECT_EQ(pct_encode("a b/\xc3\xa9"), "a%20b%2F%C3%A9");
    EXPECT_EQ(pct_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(pct_encode("?=&+%#"), "%3F%3D%26%2B%25%23");
    EXPECT_EQ(pct_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(SigninUrl, ReturnPathKeepsTheSameOriginPart) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.kolva.io/app/x?y=1#z", "/app/x?y=1#z"},
        {"https://app.kolva.io", "/"},
        {"https://app.kolva.io?x=1", "/?x=1"},
        {"https://app.kolva.io#f", "/#f"},
        {"https://app.kolva.io//other/x", "/other/x"},
        {"https://app.kolva.io///x", "/x"},
        {"  /a  ", "/a"},
        {"//", "/"},
        {"", "/"},
        {"https://app.kolva.io/a://b", "/a://b"},
    };
    for (const auto& [address, path] : cases) EXPECT_EQ(return_path(address), path) << address;
}

TEST(SigninUrl, SessionUrlEncodesTicketAndNext) {
    EXPECT_EQ(session_url("t k", "/app/x?y=1"),
              "https://app.kolva.io/api/sso/session?ticket=t%20k&next=%2Fapp%2Fx%3Fy%3D1");
    EXPECT_EQ(session_url("T", "/", "http://127.0.0.1:9"), "http://127.0.0.1:9/api/sso/session?ticket=T&next=%2F");
}

TEST(SigninUrl, PersianLocaleNamesOnlyPersian) {
    for (const char* yes : {"fa_IR.UTF-8", "fa-IR", "FA", " fa ", "fas", "per.ISO-8859-6", "pes", "prs_AF", "Fa_IR",
                            "fa@latin", "\xe3\x80\x80" "fa\t"})
        EXPECT_TRUE(is_persian_locale(yes)) << yes;
    for (const char* no : {"", "   ", "f", "far", "en_US.UTF-8", "C", "ps", "_fa", "fa\xc3\xa9", "f\xc3\xa1"})
        EXPECT_FALSE(is_persian_locale(no)) << no;
}

TEST(SigninText, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_space(" \t\n0\r\n"), "0");
    EXPECT_EQ(trim_space("\xc2\xa0" "a b" "\xe2\x80\xa8"), "a b");  // U+00A0, U+2028
    EXPECT_EQ(trim_space("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");   // U+200B is not white space
    EXPECT_EQ(trim_space("\xff "), "\xff");                          // broken bytes stay
    EXPECT_EQ(trim_space(" \x80"), "\x80");
    EXPECT_EQ(trim_space("   "), "");
}

TEST(SigninText, ValidUtf8RejectsMalformedSequences) {
    EXPECT_TRUE(valid_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace kolva::signin
