#include "kolva_signin/url.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kolva::signin
