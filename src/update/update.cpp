#include "update/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "common/base64.hpp"
#include "common/download.hpp"
#include "common/installer_name.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace kolva::update {

nlohmann::ordered_json UpdateProgress::json() const {
    nlohmann::ordered_json out;
    out["received"] = received;
    out["total"] = total;
    out["percent"] = percent;
    return out;
}

fw::Result<std::string> begin_update(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
    FW_TRY(file, new_download_file("kolva-update", filename));
    const std::string path = file.path();
    FW_TRY(download, slot.download.lock());
    download->restart(std::move(file), total);
    return lossy_utf8(path);
}

fw::Result<UpdateProgress> append_update(UpdateSlot& slot, std::string_view data) {
    FW_TRY(bytes, decode_base64(data));
    FW_TRY(download, slot.download.lock());
    auto& d = *download;
    FW_CHECK(d.append(bytes));
    UpdateProgress progress{d.received, d.total, -1};
    if (d.total != 0)
        progress.percent = std::int32_t(std::min(100.0, std::round(double(d.received) / double(d.total) * 100.0)));
    return progress;
}

fw::Result<void> start_update(UpdateSlot& slot) {
    ChunkedDownload d;
    {
        FW_TRY(download, slot.download.lock());
        d = *download;
    }
    if (!d.file) return fw::fail("no download in progress");
    // Checked, made executable and started through the folder that begin
    // checked, whatever its path leads to by now.
    fw::Fd file = d.file->open(O_RDONLY);
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0 || st.st_size == 0 || std::uint64_t(st.st_size) != d.received)
        return fw::fail("incomplete download");
    if (d.total != 0 && d.total != d.received) return fw::fail("size mismatch");

    const std::string path = d.file->path();
    const auto kind = installer_kind(d.file->name);
    Spawn run{path, {}, Stdio::Null};
    run.in_folder = Spawn::InFolder{d.file->folder->fd.get(), d.file->name};
    if (kind == InstallerKind::WindowsSetup) {
        run.args = {"/S", "/UPDATE", "/R"};
    } else if (kind == InstallerKind::AppImage) {
        fchmod(file.get(), 0755);  // a failure shows when it is started
    } else {
        // The desktop's opener gets a path and opens it later, in programs
        // of its own: hand it over only while nobody else can change what
        // the path leads to, and it leads to this file.
        FW_CHECK(d.file->check_hand_over(st));
        run = Spawn{"xdg-open", {path}, Stdio::Null};
    }
    if (auto started = spawn_detached(run); !started) return fw::fail("Failed to start installer: " + started.error());
    return {};
}

fw::Result<std::uint64_t> chunk_update(UpdateSlot& slot, std::string_view data,
                                       const std::function<void(const UpdateProgress&)>& report) {
    FW_TRY(progress, append_update(slot, data));
    report(progress);
    return progress.received;
}

fw::Result<void> install_update(UpdateSlot& slot,
                                const std::function<void(int status, std::chrono::milliseconds after)>& exit) {
    FW_CHECK(start_update(slot));
    // Give the page a moment to get its answer, then make way for the installer.
    exit(0, std::chrono::milliseconds(900));
    return {};
}

}  // namespace kolva::update
