// Self-update: a page uploads a new installer in base64 pieces, then the shell
// starts it and exits so that it can take the program's place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/family.hpp"
#include "common/installer_name.hpp"
#include "fw/lock.hpp"

namespace kolva {

// The download in progress, registered once by the setup hook.
struct UpdateSlot {
    fw::PoisonLock<ChunkedDownload> download{"state poisoned"};
};

// The payload of "kolva://update-progress".
struct UpdateProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::int32_t percent = -1;  // -1 without a total, else rounded and at most 100
    nlohmann::ordered_json json() const;
};

// The work of the three commands on a slot, without the framework.
// The path of the new, empty download file in temp_dir()/"kolva-update".
fw::Result<std::string> begin_update(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
// Appends one base64 piece; the progress after it.
fw::Result<UpdateProgress> append_update(UpdateSlot& slot, std::string_view data);
// Checks the download and starts it (installer, AppImage or the desktop's opener).
fw::Result<void> start_update(UpdateSlot& slot);


}  // namespace kolva
