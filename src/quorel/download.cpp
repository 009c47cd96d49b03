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
#include "common/file_io.hpp"
#include "common/installer_name.hpp"
#include "common/process.hpp"
#include "fw/handles.hpp"
#include "quorel/quorel.hpp"

namespace kolva {
namespace {

constexpr std::string_view kPoisoned = "state poisoned";

auto lock(DownloadSlot& slot) { return slot.download.lock(std::string(kPoisoned)); }

// A tag that no other file made by this process carries: the next one each
// time, for names made exclusively.
std::string unique_tag() {
    static std::atomic<unsigned> serial{0};
    return std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Renames `path` to a hidden name of its own beside it, never over an
// existing file; the new path, or the error number. The name keeps its
// ending: apt-get knows a package file by it.
std::expected<std::string, int> move_aside(const std::string& path) {
    const auto slash = path.rfind('/') + 1;
    for (;;) {
        std::string aside = path.substr(0, slash) + "." + unique_tag() + "-" + path.substr(slash);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno != EEXIST) return std::unexpected(errno);
    }
}

void record_failure(DownloadSlot& slot, std::optional<std::string> left) {
    if (auto d = lock(slot)) (*d)->failed = FailedInstall{std::move(left)};
}

// Puts a copy of `from` at `dest`, mode 0755: written to a hidden file beside
// it, flushed, then renamed over it, so that an installed version stays whole
// until the new one is complete (and a running AppImage, which cannot be
// opened for writing, can be replaced too). On failure the hidden file goes.
fw::Result<void> install_copy(const std::string& from, const std::filesystem::path& dest) {
    fw::Fd in{open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!in) return fw::fail(fw::os_error(errno));
    fw::Fd folder{open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!folder) return fw::fail(fw::os_error(errno));
    return place_file(folder.get(), dest.filename().string(), {.mode = 0755, .sync = true},
                      [&](int out) { return copy_bytes(in.get(), out); });
}

bool ascii_ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           g_ascii_strncasecmp(text.data() + text.size() - ending.size(), ending.data(), ending.size()) == 0;
}

}  // namespace

fw::Result<std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                       std::optional<std::uint64_t> total) {
    FW_TRY(path, new_download_file(kQuorelFolder, filename));
    FW_TRY(d, lock(slot));
    (*d)->restart(*path, total);
    return lossy_utf8(*path);
}

fw::Result<std::uint64_t> append_download(DownloadSlot& slot, std::string_view data) {
    FW_TRY(bytes, decode_base64(data));
    FW_TRY(d, lock(slot));
    return (*d)->append(*bytes);
}

fw::Result<void> cancel_download(DownloadSlot& slot) {
    FW_TRY(d, lock(slot));
    auto& download = **d;
    if (auto failed = std::exchange(download.failed, std::nullopt)) {
        // The failed install's own cancel: a download begun meanwhile stays.
        if (failed->left) unlink(failed->left->c_str());
        if (download.path) return {};
    } else if (auto path = std::exchange(download.path, std::nullopt)) {
        unlink(path->c_str());
    }
    download.total = 0;
    download.received = 0;
    return {};
}

fw::Result<TakenDownload> take_download(DownloadSlot& slot) {
    TakenDownload taken;
    std::uint64_t total = 0, received = 0;
    {
        FW_TRY(d, lock(slot));
        auto& download = **d;
        download.failed.reset();  // an earlier failure's cancel is no longer to come
        auto path = std::exchange(download.path, std::nullopt);
        if (!path) return fw::fail("no download in progress");
        total = download.total;
        received = download.received;
        taken.name = path->substr(path->rfind('/') + 1);
        // Under the lock, so that no begin of the same name can come between:
        // from here on the file is the install's alone.
        auto aside = move_aside(*path);
        if (!aside) {
            const bool gone = aside.error() == ENOENT;
            download.failed = FailedInstall{gone ? std::nullopt : path};
            return fw::fail(gone ? "incomplete download" : fw::os_error(aside.error()));
        }
        taken.path = std::move(*aside);
    }
    struct stat st;
    if (stat(taken.path.c_str(), &st) != 0 || st.st_size == 0 || std::uint64_t(st.st_size) != received ||
        (total != 0 && total != received)) {
        unlink(taken.path.c_str());
        record_failure(slot, std::nullopt);
        return fw::fail("incomplete download");
    }
    return taken;
}

fw::Result<fw::Json> quorel_install_job(const TakenDownload& taken, std::string_view kind,
                                        const std::optional<std::string>& home) {
    const bool asked_appimage = kind.size() == 8 && g_ascii_strncasecmp(kind.data(), "appimage", 8) == 0;
    if (ascii_ends_with(taken.name, ".appimage") || asked_appimage) {
        if (!home) return fw::fail("no home");
        const std::filesystem::path folder = std::filesystem::path(*home) / "Applications";
        FW_CHECK(make_folders(folder.string(), 0777));
        if (taken.name.empty()) return fw::fail("bad name");
        const auto dest = folder / taken.name;
        FW_CHECK(install_copy(taken.path, dest));
        unlink(taken.path.c_str());
        return fw::Json{{"exit", 0}, {"path", lossy_utf8(dest.string())}};
    }
    if (!ascii_ends_with(taken.name, ".deb")) return fw::fail("unknown package kind");
    // The path is absolute (the download folder is), so it can only be read
    // as the package, never as an option.
    FW_TRY(run, run_and_wait({"pkexec", {"apt-get", "install", "-y", "--no-remove", taken.path}}));
    unlink(taken.path.c_str());
    return fw::Json{{"exit", run->status}};
}

void note_failed_install(DownloadSlot& slot, const TakenDownload& taken) {
    struct stat st;
    record_failure(slot, lstat(taken.path.c_str(), &st) == 0 ? std::optional(taken.path) : std::nullopt);
}

}  // namespace kolva
