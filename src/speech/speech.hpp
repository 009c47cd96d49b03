// Speech output through the desktop's speech-dispatcher client, spd-say.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/family.hpp"

namespace kolva {

// "spd-say" when `which spd-say` succeeds; probes afresh at every call.
std::optional<std::string> find_speech_engine();


}  // namespace kolva
