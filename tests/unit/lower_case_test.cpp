// Lower case by the Unicode standard, the same under every locale.
#include <gtest/gtest.h>

#include <glib.h>

#include "common/lower_case.hpp"
#include "fw/handles.hpp"
#include "test_locale.hpp"

namespace {

void expect_unicode_lower_case() {
    struct Case {
        std::string text, lower;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Photo.JPG", "photo.jpg"},
             {"ISTANBUL", "istanbul"},
             {"\u00c9T\u00c9.\u0130", "\u00e9t\u00e9.i\u0307"},  // the full mapping of a dotted capital I
             {"I\u0307", "i\u0307"},
             {"\u0130stanbul", "i\u0307stanbul"},
             {"Iz\u00e9", "iz\u00e9"},
             {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // a final sigma
             {"\u039f\u0394\u039f\u03a3 \u03a3", "\u03bf\u03b4\u03bf\u03c2 \u03c3"},  // a lone one is not
             {"\u03a3\u0391", "\u03c3\u03b1"},
             {"\u212a", "k"},  // the Kelvin sign
             {"\u1e9e", "\u00df"},
             {"\u06a9\u0648\u0644\u0648\u0627", "\u06a9\u0648\u0644\u0648\u0627"},
             {"", ""},
         }) {
        EXPECT_EQ(kolva::lower_case(c.text), c.lower) << c.text;
    }
}

TEST(LowerCase, UnicodeMapping) { expect_unicode_lower_case(); }

// GTK sets the user's locale, and GLib's lower case follows Turkish rules
// there; this one does not.
TEST(LowerCase, TheSameUnderATurkishLocale) {
    kolva::testing::TestLocale turkish("tr_TR.UTF-8");
    if (!turkish.error().empty()) GTEST_SKIP() << turkish.error();
    fw::GFreePtr<> glib(g_utf8_strdown("I\u00e9", -1));
    ASSERT_STREQ(glib.get(), "\u0131\u00e9") << "the locale is not in force";
    expect_unicode_lower_case();
}

}  // namespace
