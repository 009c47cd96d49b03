#include "update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/base64.hpp"
#include "common/installer_name.hpp"
#include "common/process.hpp"

namespace kolva {
namespace {

constexpr std::string_view kPoisoned = "state poisoned";
constexpr std::string_view kProgressEvent = "kolva://update-progress";

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

fw::Result<void> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fw::fail(fw::os_error(errno));
        }
        done += std::size_t(n);
    }
    return {};
}

fw::Result<fw::Json> update_begin(fw::PageRequest& request) {
    KOLVA_TRY(slot, request.app.state<UpdateSlot>("slot", request.command));
    auto args = request.args();
    KOLVA_TRY(filename, args.text("filename"));
    KOLVA_TRY(total, args.opt_u64("total"));
    KOLVA_TRY(path, begin_update(**slot, *filename, *total));
    return fw::Json(*path);
}

fw::Result<fw::Json> update_chunk(fw::PageRequest& request) {
    fw::App app = request.app;
    KOLVA_TRY(slot, app.state<UpdateSlot>("slot", request.command));
    KOLVA_TRY(data, request.args().text("data"));
    KOLVA_TRY(progress, append_update(**slot, *data));
    (void)app.emit_ordered(kProgressEvent, progress->json());
    return fw::Json(progress->received);
}

fw::Result<fw::Json> update_install(fw::PageRequest& request) {
    fw::App app = request.app;
    KOLVA_TRY(slot, app.state<UpdateSlot>("slot", request.command));
    KOLVA_TRY(started, start_update(**slot));
    // Give the page a moment to get its answer, then make way for the installer.
    std::thread([app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        app.exit(0);
    }).detach();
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
    KOLVA_TRY(name, installer_file_name(filename));
    KOLVA_TRY(folder, make_download_folder("kolva-update"));
    std::string path = *folder + "/" + *name;
    {
        Fd file{open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
        if (file.fd < 0) return fw::fail(fw::os_error(errno));
    }
    KOLVA_TRY(download, slot.download.lock(std::string(kPoisoned)));
    (*download)->path = path;
    (*download)->total = total.value_or(0);
    (*download)->received = 0;
    return lossy_utf8(path);
}

fw::Result<UpdateProgress> append_update(UpdateSlot& slot, std::string_view data) {
    KOLVA_TRY(bytes, decode_base64(data));
    KOLVA_TRY(download, slot.download.lock(std::string(kPoisoned)));
    auto& d = **download;
    if (!d.path) return fw::fail("no download in progress");
    Fd file{open(d.path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
    if (file.fd < 0) return fw::fail(fw::os_error(errno));
    KOLVA_TRY(written, write_all(file.fd, *bytes));
    d.received += bytes->size();
    UpdateProgress progress{d.received, d.total, -1};
    if (d.total != 0)
        progress.percent = std::int32_t(std::min(100.0, std::round(double(d.received) / double(d.total) * 100.0)));
    return progress;
}

fw::Result<void> start_update(UpdateSlot& slot) {
    UpdateDownload d;
    {
        KOLVA_TRY(download, slot.download.lock(std::string(kPoisoned)));
        d = **download;
    }
    if (!d.path) return fw::fail("no download in progress");
    struct stat st;
    if (stat(d.path->c_str(), &st) != 0 || st.st_size == 0 || std::uint64_t(st.st_size) != d.received)
        return fw::fail("incomplete download");
    if (d.total != 0 && d.total != d.received) return fw::fail("size mismatch");

    std::string name = d.path->substr(d.path->rfind('/') + 1);
    for (char& c : name) c = g_ascii_tolower(c);
    Spawn run{*d.path, {}, Stdio::Inherit, Stdio::Null};
    if (name.ends_with(".exe") || name.ends_with(".msi")) {
        run.args = {"/S", "/UPDATE", "/R"};
    } else if (name.ends_with(".appimage")) {
        chmod(d.path->c_str(), 0755);  // a failure shows when it is started
    } else {
        run = Spawn{"xdg-open", {*d.path}, Stdio::Inherit, Stdio::Null};
    }
    if (auto started = spawn_detached(run); !started) return fw::fail("Failed to start installer: " + started.error());
    return {};
}

std::span<const Command> update_commands() { return kCommands; }

}  // namespace kolva
