// The download slot (begin, chunk, cancel) and the installation of a
// finished download.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/download.hpp"
#include "common/file_io.hpp"
#include "common/installer_name.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "fw/handles.hpp"
#include "quorel/quorel.hpp"

namespace kolva::quorel {
namespace {

auto lock(DownloadSlot& slot) { return slot.download.lock(); }

// A tag that no other file made by this process carries: the next one each
// time, for names made exclusively.
std::string unique_tag() {
    static std::atomic<unsigned> serial{0};
    return std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Renames the file to a hidden name of its own beside it, never over an
// existing file; the file under its new name, or the error number. The name
// keeps its ending: apt-get knows a package file by it.
std::expected<DownloadFile, int> move_aside(const DownloadFile& file) {
    const int folder = file.folder->fd.get();
    for (;;) {
        DownloadFile aside{file.folder, "." + unique_tag() + "-" + file.name};
        if (renameat2(folder, file.name.c_str(), folder, aside.name.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno != EEXIST) return std::unexpected(errno);
    }
}

void discard(const DownloadFile& file) { unlinkat(file.folder->fd.get(), file.name.c_str(), 0); }

void record_failure(DownloadSlot& slot, std::optional<DownloadFile> left) {
    if (auto d = lock(slot)) (*d)->failed = FailedInstall{std::move(left)};
}

// Puts a copy of `from` at `dest`, mode 0755: written to a hidden file beside
// it, flushed, then renamed over it, so that an installed version stays whole
// until the new one is complete (and a running AppImage, which cannot be
// opened for writing, can be replaced too). On failure the hidden file goes.
fw::Result<void> install_copy(const DownloadFile& from, const std::filesystem::path& dest) {
    fw::Fd in = from.open(O_RDONLY);
    if (!in) return fw::fail(fw::os_error(errno));
    fw::Fd folder{open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!folder) return fw::fail(fw::os_error(errno));
    return place_file(folder.get(), dest.filename().string(), {.mode = 0755, .sync = true},
                      [&](int out) { return copy_bytes(in.get(), out); });
}

}  // namespace

fw::Result<std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                       std::optional<std::uint64_t> total) {
    FW_TRY(file, new_download_file(kQuorelFolder, filename));
    const std::string path = file.path();
    FW_TRY(d, lock(slot));
    d->restart(std::move(file), total);
    return lossy_utf8(path);
}

fw::Result<std::uint64_t> append_download(DownloadSlot& slot, std::string_view data) {
    FW_TRY(bytes, decode_base64(data));
    FW_TRY(d, lock(slot));
    return d->append(bytes);
}

fw::Result<void> cancel_download(DownloadSlot& slot) {
    FW_TRY(d, lock(slot));
    auto& download = *d;
    if (auto failed = std::exchange(download.failed, std::nullopt)) {
        // The failed install's own cancel: a download begun meanwhile stays.
        if (failed->left) discard(*failed->left);
        if (download.file) return {};
    } else if (auto file = std::exchange(download.file, std::nullopt)) {
        discard(*file);
    }
    download.total = 0;
    download.received = 0;
    return {};
}

fw::Result<TakenDownload> take_download(DownloadSlot& slot) {
    std::optional<DownloadFile> aside;
    std::string name;
    std::uint64_t total = 0, received = 0;
    {
        FW_TRY(d, lock(slot));
        auto& download = *d;
        download.failed.reset();  // an earlier failure's cancel is no longer to come
        auto file = std::exchange(download.file, std::nullopt);
        if (!file) return fw::fail("no download in progress");
        total = download.total;
        received = download.received;
        name = file->name;
        // Under the lock, so that no begin of the same name can come between:
        // from here on the file is the install's alone.
        auto moved = move_aside(*file);
        if (!moved) {
            const bool gone = moved.error() == ENOENT;
            download.failed = FailedInstall{gone ? std::nullopt : std::move(file)};
            return fw::fail(gone ? "incomplete download" : fw::os_error(moved.error()));
        }
        aside = std::move(*moved);
    }
    struct stat st;
    if (!aside->status(st, 0) || st.st_size == 0 || std::uint64_t(st.st_size) != received ||
        (total != 0 && total != received)) {
        discard(*aside);
        record_failure(slot, std::nullopt);
        return fw::fail("incomplete download");
    }
    return TakenDownload{std::move(*aside), std::move(name)};
}

fw::Result<fw::Json> install_job(const TakenDownload& taken, std::string_view kind,
                                 const std::optional<std::string>& home) {
    const auto by_name = installer_kind(taken.name);
    const bool asked_appimage = kind.size() == 8 && g_ascii_strncasecmp(kind.data(), "appimage", 8) == 0;
    if (by_name == InstallerKind::AppImage || asked_appimage) {
        if (!home) return fw::fail("no home");
        const std::filesystem::path folder = std::filesystem::path(*home) / "Applications";
        FW_CHECK(make_folders(folder.string(), 0777));
        if (taken.name.empty()) return fw::fail("bad name");
        const auto dest = folder / taken.name;
        FW_CHECK(install_copy(taken.file, dest));
        discard(taken.file);
        return fw::Json{{"exit", 0}, {"path", lossy_utf8(dest.string())}};
    }
    if (by_name != InstallerKind::DebianPackage) return fw::fail("unknown package kind");
    // apt-get gets a path and reads it as root: hand it over only while
    // nobody else can change what the path leads to, and it leads to the
    // file that was checked. The path is absolute (the download folder is),
    // so it can only be read as the package, never as an option.
    struct stat st;
    auto ready =
        taken.file.status(st, AT_SYMLINK_NOFOLLOW) ? taken.file.check_hand_over(st) : fw::fail("incomplete download");
    if (!ready) {
        discard(taken.file);
        return std::unexpected(std::move(ready).error());
    }
    FW_TRY(run, run_and_wait({"pkexec", {"apt-get", "install", "-y", "--no-remove", taken.path()}}));
    discard(taken.file);
    return fw::Json{{"exit", run.status}};
}

void note_failed_install(DownloadSlot& slot, const TakenDownload& taken) {
    struct stat st;
    record_failure(slot, taken.file.status(st, AT_SYMLINK_NOFOLLOW) ? std::optional(taken.file) : std::nullopt);
}

fw::Result<fw::Json> PendingInstall::run() const { return install_job(taken, kind, home_folder()); }

fw::Result<fw::Json> PendingInstall::finish(fw::Result<fw::Json> installed) const {
    if (!installed) note_failed_install(*slot, taken);
    return installed;
}

fw::Result<PendingInstall> take_for_install(std::shared_ptr<DownloadSlot> slot, std::string kind) {
    FW_TRY(taken, take_download(*slot));
    return PendingInstall{std::move(slot), std::move(taken), std::move(kind)};
}

}  // namespace kolva::quorel
