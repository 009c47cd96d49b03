// Start-up's choices from the command line and the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "setup.hpp"
#include "startup.hpp"
#include "test_locale.hpp"

namespace {

constexpr char kBuiltin[] = "https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61";
constexpr char kPersian[] = "عکس\u200cسنجی";
constexpr char kEnglish[] = "Photogrammetry (order)";

// Sets exactly the given locale variables for one case.
struct LocaleEnv {
    explicit LocaleEnv(const std::map<std::string, std::string>& vars) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
        for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
    }
    ~LocaleEnv() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    }
};

TEST(Startup, StartAddressFromTheFirstArgument) {
    struct Case { std::vector<std::string> args; std::string want; };
    const Case cases[] = {
        {{"shell"}, kBuiltin},
        {{"shell", "https://app.kolva.io:8443/app/terminal?x=1"}, "https://app.kolva.io:8443/app/terminal?x=1"},
        {{"shell", "HTTPS://APP.KOLVA.IO/app/x"}, "HTTPS://APP.KOLVA.IO/app/x"},
        {{"shell", "http://app.kolva.io/app/x"}, kBuiltin},
        {{"shell", "https://tavo.kolva.io/"}, kBuiltin},
        {{"shell", "word"}, kBuiltin},
        {{"shell", "--KOLVA-SIGNOUT"}, kBuiltin},
        {{"shell", "x", "https://app.kolva.io/app/y"}, kBuiltin},
    };
    for (const auto& c : cases) EXPECT_EQ(kolva::effective_start_address(c.args), c.want) << c.args.back();
}

TEST(Startup, TitleByLocale) {
    struct Case { std::map<std::string, std::string> env; std::string want; };
    const Case cases[] = {
        {{{"LANG", "fa_IR.UTF-8"}}, kPersian},
        {{{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, kEnglish},
        {{{"LC_ALL", "   "}, {"LANG", "fa_IR"}}, kPersian},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, kPersian},
        {{{"LANG", "fa_IR"}, {"LANGUAGE", "en"}}, kEnglish},
        {{{"LANGUAGE", "fa"}}, kEnglish},
        {{{"LANG", "POSIX"}}, kEnglish},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, kEnglish},
        {{{"LANG", "pes"}}, kPersian},
        {{{"LANG", "PRS_AF"}}, kPersian},
        {{{"LANG", "en_US"}, {"LANGUAGE", " : :"}}, kEnglish},
        {{}, kEnglish},
    };
    for (const auto& c : cases) {
        LocaleEnv env(c.env);
        EXPECT_EQ(kolva::choose_app_title(), c.want) << testing::PrintToString(c.env);
    }
}

TEST(Startup, PageLanguageIsTheFirstTwoLetterCode) {
    struct Case { std::map<std::string, std::string> env; std::string want; };
    const Case cases[] = {
        {{{"LC_MESSAGES", "C"}, {"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "fil_PH.UTF-8"}}, ""},
        {{{"LANG", "EN-us"}}, "en"},
        {{{"LANG", "pt@euro"}}, "pt"},
        {{{"LC_ALL", "fa_IR.UTF-8"}, {"LANG", "en"}}, "fa"},
        {{{"LC_ALL", ""}, {"LANG", "POSIX"}}, ""},
    };
    for (const auto& c : cases) {
        LocaleEnv env(c.env);
        EXPECT_EQ(kolva::page_language(), c.want) << testing::PrintToString(c.env);
    }
}

// Under Turkish rules "I" would lower to a dotless i of two bytes.
TEST(Startup, PageLanguageLowerCasesAlikeInEveryLocale) {
    kolva::testing::TestLocale turkish("tr_TR.UTF-8");
    if (!turkish.error().empty()) GTEST_SKIP() << turkish.error();
    LocaleEnv env(std::map<std::string, std::string>{{"LANG", "IT_IT.UTF-8"}});
    EXPECT_EQ(kolva::page_language(), "it");
}

TEST(Startup, GlobalsScriptsQuoteTheirValues) {
    EXPECT_EQ(kolva::splash_globals_script(""), "window.__KV_LANG=\"\";");
    std::string main = kolva::main_globals_script("https://app.kolva.io/a\"b\\c", "fa");
    EXPECT_TRUE(main.starts_with("window.__KV_PANEL_URL=\"https://app.kolva.io/a\\\"b\\\\c\";\n"
                                 "window.__KV_BOOT_LANG=\"fa\";\nwindow.__KV_SHELL_GATE=false;\n"))
        << main.substr(0, 200);
    EXPECT_GT(main.size(), 1000u);  // the bridge script follows
}

}  // namespace
