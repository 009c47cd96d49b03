// The text rules shared by the shell's commands: base64 pieces, installer file
// names and kinds, string literals in injected scripts and bytes made UTF-8.
#include <gtest/gtest.h>

#include <glib.h>

#include "common/base64.hpp"
#include "common/installer_name.hpp"
#include "common/script_value.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"

namespace {

std::string bytes(const fw::Result<std::vector<std::uint8_t>>& r) { return std::string(r->begin(), r->end()); }

TEST(ShellText, DecodeBase64) {
    struct Case { std::string_view in; std::string_view out; };
    for (const auto& c : std::initializer_list<Case>{
             {"QUJD", "ABC"}, {"QUJD=ZZZZ", "ABC"}, {"QUJD=!!", "ABC"}, {"QQ", "A"}, {"QR", "A"}, {"Q", ""},
             {"", ""}, {"QU JD\n", "ABC"}, {"\tQU\r\nJD ", "ABC"}, {"/+8=", "\xff\xef"},
             {"QUJDQUJD\nQUJDQ UJDQUJD QQ", "ABCABCABCABCABCA"}, {"QUJDQUJDQQ==QUJD", "ABCABCA"}}) {
        auto r = kolva::decode_base64(c.in);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(bytes(r), c.out) << c.in;
    }
    for (std::string_view bad : {"QUJ-", "QU_D", "QUJD\f", "\xc3\xa9", "QUJDQUJDQUJDQUJ-"})
        EXPECT_EQ(kolva::decode_base64(bad).error(), "bad base64") << bad;

    // Every byte value at every offset, in lines of 76 as mail writes them.
    std::string all;
    for (int i = 0; i < 3 * 256 + 2; ++i) all += char(i * 7 % 256);
    std::string text = fw::GFreePtr<>(g_base64_encode(reinterpret_cast<const guchar*>(all.data()), all.size())).get();
    for (std::size_t at = 76; at < text.size(); at += 77) text.insert(at, "\r\n" + std::string(at % 3, ' '));
    EXPECT_EQ(bytes(kolva::decode_base64(text)), all);
}

TEST(ShellText, InstallerFileName) {
    struct Case { std::string in; std::string out; };
    std::string name128 = std::string(124, 'a') + ".deb";
    for (const auto& c : std::initializer_list<Case>{
             {"C:\\Users\\me\\Downloads\\Setup.EXE", "Setup.EXE"},
             {"downloads/My App (1).AppImage", "MyApp1.AppImage"},
             {"..hidden.deb..", "hidden.deb"},
             {"\u00fcn\u00efcode.deb", "ncode.deb"},
             {"a/b\\../x.msi", "x.msi"},
             {name128, name128},
             {"...", "bad installer name"},
             {"dir/", "bad installer name"},
             {"\u06a9\u0648.exe/", "bad installer name"},
             {"a" + name128, "bad installer name"},
             {".deb", "unsupported installer kind"},
             {"setup.tar.gz", "unsupported installer kind"},
             {"setup.exe.txt", "unsupported installer kind"}}) {
        auto r = kolva::installer_file_name(c.in);
        EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
    }
}

TEST(ShellText, InstallerKindByEndingInAnyCase) {
    using kolva::InstallerKind;
    struct Case { std::string_view name; std::optional<InstallerKind> kind; };
    for (const auto& c : std::initializer_list<Case>{
             {"Setup.EXE", InstallerKind::WindowsSetup},
             {"setup.Msi", InstallerKind::WindowsSetup},
             {"My.AppImage", InstallerKind::AppImage},
             {"tool-1.0.appIMAGE", InstallerKind::AppImage},
             {"pkg.DEB", InstallerKind::DebianPackage},
             {".deb", InstallerKind::DebianPackage},
             {"deb", std::nullopt},
             {"pkg.deb.txt", std::nullopt},
             {"appimage", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(kolva::installer_kind(c.name), c.kind) << c.name;
    }
}

TEST(ShellText, LossyUtf8ReplacesEachIllFormedPart) {
    struct Case { std::string in, out; };
    const std::string r = "\uFFFD";
    for (const auto& c : std::initializer_list<Case>{
             {"plain \u00e9\u0633\U0001F600", "plain \u00e9\u0633\U0001F600"},
             {std::string("a\0b", 3), std::string("a\0b", 3)},
             {"a\xff" "b", "a" + r + "b"},
             {"\xe2\x82", r},                         // cut short at the end
             {"\xe2\x82" "x", r + "x"},               // cut short before ASCII
             {"\xf0\x9f\x98", r},
             {"\xed\xa0\x80", r + r + r},             // an encoded surrogate
             {"\xc0\xaf", r + r},                     // overlong
             {"\xf4\x90\x80\x80", r + r + r + r},     // past U+10FFFF
             {"\x80\x80", r + r}}) {
        EXPECT_EQ(kolva::lossy_utf8(c.in), c.out);
    }
}

TEST(ShellText, QuoteScriptValue) {
    using namespace std::string_literals;
    struct Case { std::string in; std::string out; };
    for (const auto& c : std::initializer_list<Case>{
             {"", R"("")"},
             {"https://app.kolva.io/app/x?a=1&b='2'", R"("https://app.kolva.io/app/x?a=1&b='2'")"},
             {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
             {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
             {"a\0b"s, R"("a\0b")"},
             {"a\0" "1"s, R"("a\u{0}1")"},  // not an octal escape
             {"\x01\x7f", R"("\u{1}\u{7f}")"},
             {"\u200c", R"("\u{200c}")"},          // format character
             {"e\u0301", R"("e\u{301}")"},         // combining mark
             {"\u0628\u064e", R"("ب\u{64e}")"},    // Arabic vowel sign
             {"\u09be", R"("\u{9be}")"},           // spacing mark that extends a grapheme
             {"\u0915\u093e", "\"\u0915\u093e\""},  // spacing mark that does not
             {"\u00a0\u2028 ", R"("\u{a0}\u{2028} ")"},
             {"\ue000", R"("\u{e000}")"},          // private use
             {"\U000e0001", R"("\u{e0001}")"},
             {"\u0378", R"("\u{378}")"},           // unassigned
             {"\u06a9\u0648\u0644\u0648\u0627 fa", "\"\u06a9\u0648\u0644\u0648\u0627 fa\""},
             {"\xff", "\"\ufffd\""}}) {
        EXPECT_EQ(kolva::quote_script_value(c.in), c.out) << c.in;
    }
}

}  // namespace
