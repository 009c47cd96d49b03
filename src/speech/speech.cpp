#include "speech/family.hpp"
#include "speech/speech.hpp"

#include <algorithm>
#include <cmath>

#include "common/process.hpp"
#include "fw/text.hpp"

namespace kolva {
namespace {

constexpr std::size_t kMaxSpoken = 400;  // Unicode scalar values

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) return text.substr(0, i);
    }
    return text;
}

// spd-say's rate, -100..100: rate 1.0 is 0, 0.1 and below -90, 2.0 and above 100.
int speech_rate(double rate) {
    float r = float(std::clamp(rate, 0.1, 2.0));
    return int(std::round((r - 1.0f) * 100.0f));
}

// The engine's client answers at once; a hung one must not hold the main
// thread for long.
constexpr std::chrono::seconds kProbeTimeout{5};

// Cancelling changes what the speech service does, so a hung client is
// ended gently.
void cancel_speech(const std::string& engine) {
    (void)run_and_wait({engine, {"-C"}, Stdio::Inherit, {}, kProbeTimeout, kGrace});
}

fw::Result<fw::Json> tts_available(fw::PageRequest&) {
    static const bool available = find_speech_engine().has_value();
    return fw::Json(available);
}

fw::Result<fw::Json> tts_speak(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(text, args.get<std::string>("text"));
    FW_TRY(lang, args.opt<std::string>("lang"));
    FW_TRY(rate, args.opt_number("rate", "f32"));
    auto engine = find_speech_engine();
    if (!engine) return fw::fail("no tts backend");
    std::string_view spoken = first_chars(text, kMaxSpoken);
    if (fw::trim_space(spoken).empty()) return fw::Json(nullptr);
    cancel_speech(*engine);
    std::vector<std::string> argv = {"-r", std::to_string(speech_rate(rate.value_or(1.0)))};
    if (lang) {
        argv.push_back("-l");
        argv.push_back(lang->substr(0, lang->find_first_of("-_")));
    }
    // The text is the page's: after "--" it cannot be taken for an option.
    argv.emplace_back("--");
    argv.emplace_back(spoken);
    FW_CHECK(spawn_detached({*engine, std::move(argv), Stdio::Null}));
    return fw::Json(nullptr);
}

fw::Result<fw::Json> tts_stop(fw::PageRequest&) {
    if (auto engine = find_speech_engine()) cancel_speech(*engine);
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"tts_available", Runs::Main, tts_available},
    {"tts_speak", Runs::Main, tts_speak},
    {"tts_stop", Runs::Main, tts_stop},
};

}  // namespace

std::optional<std::string> find_speech_engine() {
    auto which = run_and_wait({"which", {"spd-say"}, Stdio::Null, {}, kProbeTimeout});
    if (which && which->status == 0) return "spd-say";
    return std::nullopt;
}

namespace speech {

const Family& family() {
    static constexpr Family family{"speech", kCommands};
    return family;
}

}  // namespace speech

}  // namespace kolva
