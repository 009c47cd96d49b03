// Speech commands with fake `which` and `spd-say` on a private PATH; the fake
// spd-say writes each command line it gets as one line of its log, the
// arguments joined by the unit separator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell_host.hpp"
#include "speech/speech.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class ShellSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        saved_path = getenv("PATH");
        setenv("PATH", root.c_str(), 1);
        script("which", "[ -x \"${0%/*}/$1\" ]\n");
        install_engine();
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    void script(const std::string& name, const std::string& body) {
        std::ofstream(root / name) << "#!/bin/sh\n" << body;
        fs::permissions(root / name, fs::perms(0755));
    }
    void install_engine() {
        script("spd-say", "IFS=$(printf '\\037')\nprintf '%s\\n' \"$*\" >> \"${0%/*}/spd-say.log\"\n");
    }
    void remove_engine() { fs::remove(root / "spd-say"); }

    fw::Result<fw::Json> call(std::string_view name, fw::Json args = fw::Json::object()) {
        return shell.call(name, std::move(args));
    }

    // The engine's command lines so far; waits until there are `count`.
    std::vector<std::vector<std::string>> runs(std::size_t count) {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < 200; ++i) {
            out.clear();
            std::ifstream log(root / "spd-say.log");
            for (std::string line; std::getline(log, line);) {
                std::vector<std::string> args;
                for (std::size_t start = 0;;) {
                    auto end = line.find('\x1f', start);
                    args.push_back(line.substr(start, end - start));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                out.push_back(args);
            }
            if (out.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return out;
    }

    // The arguments of one speaking run, after its cancelling "-C".
    std::vector<std::string> speak(fw::Json args) {
        std::size_t before = runs(0).size();
        auto result = call("tts_speak", std::move(args));
        EXPECT_TRUE(result && result->is_null()) << (result ? result->dump() : result.error());
        auto all = runs(before + 2);
        if (all.size() < before + 2) return {};
        EXPECT_EQ(all[before], std::vector<std::string>{"-C"});
        return all[before + 1];
    }

    kolva::testing::TempDir dir{"kolva-speech-test"};
    const fs::path root = dir.path();
    std::string saved_path;
    kolva::testing::ShellHost shell;
};

TEST_F(ShellSpeech, RateArgument) {
    struct Case { fw::Json rate; std::string r; };
    for (const auto& c : std::initializer_list<Case>{
             {nullptr, "0"}, {1.0, "0"}, {1.5, "50"}, {0.5, "-50"}, {0, "-90"}, {0.1, "-90"},
             {-5, "-90"}, {2, "100"}, {3, "100"}, {100, "100"}, {1.25, "25"}, {1e300, "100"}}) {
        EXPECT_EQ(speak({{"text", "hi"}, {"rate", c.rate}}), (std::vector<std::string>{"-r", c.r, "--", "hi"}))
            << c.rate.dump();
    }
    EXPECT_EQ(speak({{"text", "hi"}}), (std::vector<std::string>{"-r", "0", "--", "hi"}));
}

TEST_F(ShellSpeech, LanguageArgument) {
    struct Case { fw::Json lang; std::vector<std::string> args; };
    for (const auto& c : std::initializer_list<Case>{
             {"fa-IR", {"-r", "0", "-l", "fa", "--", "x y"}},
             {"en_US", {"-r", "0", "-l", "en", "--", "x y"}},
             {"de", {"-r", "0", "-l", "de", "--", "x y"}},
             {"", {"-r", "0", "-l", "", "--", "x y"}},
             {"-x", {"-r", "0", "-l", "", "--", "x y"}},
             {nullptr, {"-r", "0", "--", "x y"}}}) {
        EXPECT_EQ(speak({{"text", "x y"}, {"lang", c.lang}}), c.args) << c.lang.dump();
    }
}

TEST_F(ShellSpeech, SpokenTextIsCutAtFourHundredCharacters) {
    std::string letters;
    for (int i = 0; i < 401; ++i) letters += "\u0633";  // two bytes each
    auto args = speak({{"text", letters}});
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[3], letters.substr(0, 800));
    EXPECT_EQ(speak({{"text", " \u0633 "}}).back(), " \u0633 ");  // blanks are kept when spoken
}

TEST_F(ShellSpeech, BlankTextRunsNothing) {
    EXPECT_EQ(*call("tts_speak", {{"text", " \t\n\u00a0\u3000\u2029"}}), nullptr);
    EXPECT_EQ(*call("tts_speak", {{"text", ""}}), nullptr);
    EXPECT_FALSE(fs::exists(root / "spd-say.log"));

    remove_engine();
    EXPECT_EQ(call("tts_speak", {{"text", "  "}}).error(), "no tts backend");
}

TEST_F(ShellSpeech, StopCancelsOnlyWithAnEngine) {
    EXPECT_EQ(*call("tts_stop"), nullptr);
    EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{"-C"}}));
    remove_engine();
    EXPECT_EQ(*call("tts_stop"), nullptr);
    EXPECT_EQ(runs(1).size(), 1u);
}

TEST_F(ShellSpeech, AvailabilityIsProbedOncePerProcess) {
    EXPECT_TRUE(kolva::speech::find_speech_engine());
    EXPECT_EQ(*call("tts_available"), true);
    remove_engine();
    EXPECT_FALSE(kolva::speech::find_speech_engine());
    EXPECT_EQ(*call("tts_available"), true);
    EXPECT_EQ(call("tts_speak", {{"text", "hi"}}).error(), "no tts backend");  // speaking probes afresh
}

}  // namespace
