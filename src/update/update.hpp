// Self-update: a page uploads a new installer in base64 pieces, then the shell
// starts it and exits so that it can take the program's place. The work here
// knows nothing of the framework; commands.cpp holds the page commands over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/download.hpp"
#include "fw/lock.hpp"
#include "fw/result.hpp"

namespace kolva::update {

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

// The path of the new, empty download file in temp_dir()/"kolva-update".
fw::Result<std::string> begin_update(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
// Appends one base64 piece; the progress after it.
fw::Result<UpdateProgress> append_update(UpdateSlot& slot, std::string_view data);
// Checks the download and starts it (installer, AppImage or the desktop's opener).
fw::Result<void> start_update(UpdateSlot& slot);

// Chunk: appends one piece, then hands the progress to `report` once the
// slot's lock is released; the bytes received so far.
fw::Result<std::uint64_t> chunk_update(UpdateSlot& slot, std::string_view data,
                                       const std::function<void(const UpdateProgress&)>& report);
// Install: starts the download, then asks `exit` to end the application with
// status 0 after a short while.
fw::Result<void> install_update(UpdateSlot& slot,
                                const std::function<void(int status, std::chrono::milliseconds after)>& exit);

}  // namespace kolva::update
