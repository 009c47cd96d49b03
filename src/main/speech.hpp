// Speech output through the desktop's speech-dispatcher client, spd-say.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/command.hpp"

namespace kolva {

// "spd-say" when `which spd-say` succeeds; probes afresh at every call.
std::optional<std::string> find_speech_engine();

// tts_available, tts_speak, tts_stop.
std::span<const Command> speech_commands();

}  // namespace kolva
