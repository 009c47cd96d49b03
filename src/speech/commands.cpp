// The speech commands over the work in speech.cpp. They take no state and
// check nothing about the calling page.
#include "speech/family.hpp"
#include "speech/speech.hpp"

namespace kolva::speech {
namespace {

fw::Result<fw::Json> tts_available(fw::PageRequest&) { return fw::Json(speech_available()); }

fw::Result<fw::Json> tts_speak(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(text, args.get<std::string>("text"));
    FW_TRY(lang, args.opt<std::string>("lang"));
    FW_TRY(rate, args.opt_number("rate", "f32"));
    return null_answer(speak(text, lang, rate));
}

fw::Result<fw::Json> tts_stop(fw::PageRequest&) {
    stop_speech();
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"tts_available", Runs::Main, tts_available},
    {"tts_speak", Runs::Main, tts_speak},
    {"tts_stop", Runs::Main, tts_stop},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"speech", kCommands};
    return family;
}

}  // namespace kolva::speech
