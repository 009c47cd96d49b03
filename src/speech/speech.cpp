#include "speech/speech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "common/process.hpp"
#include "fw/text.hpp"

namespace kolva::speech {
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

}  // namespace

std::optional<std::string> find_speech_engine() {
    auto which = run_and_wait({"which", {"spd-say"}, Stdio::Null, {}, kProbeTimeout});
    if (which && which->status == 0) return "spd-say";
    return std::nullopt;
}

bool speech_available() {
    static const bool available = find_speech_engine().has_value();
    return available;
}

fw::Result<void> speak(std::string_view text, const std::optional<std::string>& lang, std::optional<double> rate) {
    auto engine = find_speech_engine();
    if (!engine) return fw::fail("no tts backend");
    std::string_view spoken = first_chars(text, kMaxSpoken);
    if (fw::trim_space(spoken).empty()) return {};
    cancel_speech(*engine);
    std::vector<std::string> argv = {"-r", std::to_string(speech_rate(rate.value_or(1.0)))};
    if (lang) {
        argv.push_back("-l");
        argv.push_back(lang->substr(0, lang->find_first_of("-_")));
    }
    // The text is the page's: after "--" it cannot be taken for an option.
    argv.emplace_back("--");
    argv.emplace_back(spoken);
    return spawn_detached({*engine, std::move(argv), Stdio::Null});
}

void stop_speech() {
    if (auto engine = find_speech_engine()) cancel_speech(*engine);
}

}  // namespace kolva::speech
