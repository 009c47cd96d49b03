// Speech output through the desktop's speech-dispatcher client, spd-say. The
// work here knows nothing of the framework; commands.cpp holds the page
// commands over it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva::speech {

// "spd-say" when `which spd-say` succeeds; probes afresh at every call.
std::optional<std::string> find_speech_engine();

// Whether the engine was there at the first call: the same answer for the
// rest of the process.
bool speech_available();

// Speaks the first 400 characters of `text` (nothing when they are blank)
// after cancelling what is being spoken, at `rate` (1.0 when none) in the
// language of `lang` ("-l" with the part before its first "-" or "_");
// "no tts backend" without an engine. The speaking client is not waited for.
fw::Result<void> speak(std::string_view text, const std::optional<std::string>& lang, std::optional<double> rate);

// Cancels what is being spoken; nothing without an engine.
void stop_speech();

}  // namespace kolva::speech
