#include "update/family.hpp"
#include "update/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/base64.hpp"
#include "common/installer_name.hpp"
#include "common/process.hpp"

namespace kolva {
namespace {

constexpr std::string_view kProgressEvent = "kolva://update-progress";

fw::Result<fw::Json> update_begin(fw::PageRequest& request) {
    FW_TRY(slot, request.app.state<UpdateSlot>("slot", request.command));
    auto args = request.args();
    FW_TRY(filename, args.get<std::string>("filename"));
    FW_TRY(total, args.opt<std::uint64_t>("total"));
    FW_TRY(path, begin_update(*slot, filename, total));
    return fw::Json(path);
}

fw::Result<fw::Json> update_chunk(fw::PageRequest& request) {
    fw::App app = request.app;
    FW_TRY(slot, app.state<UpdateSlot>("slot", request.command));
    FW_TRY(data, request.args().text("data"));
    FW_TRY(progress, append_update(*slot, data));
    (void)app.emit_ordered(kProgressEvent, progress.json());
    return fw::Json(progress.received);
}

fw::Result<fw::Json> update_install(fw::PageRequest& request) {
    fw::App app = request.app;
    FW_TRY(slot, app.state<UpdateSlot>("slot", request.command));
    FW_CHECK(start_update(*slot));
    // Give the page a moment to get its answer, then make way for the installer.
    app.exit(0, std::chrono::milliseconds(900));
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"kolva_update_begin", Runs::Main, update_begin},
    {"kolva_update_chunk", Runs::Main, update_chunk},
    {"kolva_update_install", Runs::Main, update_install},
};

}  // namespace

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
    std::string name = d.file->name;
    for (char& c : name) c = g_ascii_tolower(c);
    Spawn run{path, {}, Stdio::Null};
    run.in_folder = Spawn::InFolder{d.file->folder->fd.get(), d.file->name};
    if (name.ends_with(".exe") || name.ends_with(".msi")) {
        run.args = {"/S", "/UPDATE", "/R"};
    } else if (name.ends_with(".appimage")) {
        fchmod(file.get(), 0755);  // a failure shows when it is started
    } else {
        // The desktop's opener gets a path and opens it later, in programs
        // of its own: hand it over only while the path leads to this file.
        if (!d.file->path_leads_to(st)) return fw::fail("incomplete download");
        run = Spawn{"xdg-open", {path}, Stdio::Null};
    }
    if (auto started = spawn_detached(run); !started) return fw::fail("Failed to start installer: " + started.error());
    return {};
}

namespace update {

const Family& family() {
    static constexpr Family family{"update", kCommands,
                                   [](fw::App app) { app.manage(std::make_shared<UpdateSlot>()); }};
    return family;
}

}  // namespace update

}  // namespace kolva
