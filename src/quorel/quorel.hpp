// The software installer bridge: the platform's catalogue page streams an
// installer into the shell in base64 pieces, the shell installs it (an
// AppImage into ~/Applications, a Debian package through pkexec apt-get),
// lists the installed AppImages and starts them. The work here knows nothing
// of the framework; commands.cpp holds the page commands over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/download.hpp"
#include "fw/lock.hpp"
#include "fw/result.hpp"

namespace kolva::quorel {

// An install that took a download and then failed. The page's next cancel
// belongs to that install: it removes the file the install left behind, if
// any, and never a download begun since.
struct FailedInstall {
    std::optional<DownloadFile> left;
};

struct QuorelDownload : ChunkedDownload {
    std::optional<FailedInstall> failed;
};

// The one download of the shell, registered empty in every build.
struct DownloadSlot {
    fw::PoisonLock<QuorelDownload> download{"state poisoned"};
};

// The download folder's name in the temporary folder.
inline constexpr std::string_view kQuorelFolder = "kolva-quorel";

// Begin: the path of the new, empty download file, now the slot's download.
fw::Result<std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                       std::optional<std::uint64_t> total);
// Chunk: appends one base64 piece; the bytes received so far.
fw::Result<std::uint64_t> append_download(DownloadSlot& slot, std::string_view data);
// Cancel: forgets the download and deletes its file (after a failed install,
// only that install's file).
fw::Result<void> cancel_download(DownloadSlot& slot);

// A finished download, taken out of the slot for installation.
struct TakenDownload {
    DownloadFile file;  // moved to a name of its own in the download folder
    std::string name;   // the name it was downloaded under: its kind and its installed name

    std::string path() const { return file.path(); }
};

// Takes the download out of the slot and moves its file aside, so that a new
// download of the same name cannot touch it; then checks that it is complete
// (deleting it when not: "incomplete download").
fw::Result<TakenDownload> take_download(DownloadSlot& slot);
// Records that the install of `taken` failed, for the page's next cancel.
void note_failed_install(DownloadSlot& slot, const TakenDownload& taken);

// HOME when it is set, valid UTF-8 and an absolute path; else none ("no home").
std::optional<std::string> home_folder();

// Installs the download: an AppImage (by its name, or kind "appimage") into
// home/Applications, answering {"exit": 0, "path"}; a Debian package through
// `pkexec apt-get`, answering {"exit": its status, -1 for a signal}.
fw::Result<fw::Json> install_job(const TakenDownload& taken, std::string_view kind,
                                 const std::optional<std::string>& home);

// An install: the download taken out of its slot, to be installed on the
// blocking pool.
struct PendingInstall {
    std::shared_ptr<DownloadSlot> slot;
    TakenDownload taken;
    std::string kind;  // the page's, "" when it named none

    // Installs it, in the home folder of the moment.
    fw::Result<fw::Json> run() const;
    // The install's outcome, passed on; a failure, also the runtime's when
    // run() threw, is first noted for the page's next cancel.
    fw::Result<fw::Json> finish(fw::Result<fw::Json> installed) const;
};

// Install: takes the download (take_download) for installing it as `kind`.
fw::Result<PendingInstall> take_for_install(std::shared_ptr<DownloadSlot> slot, std::string kind);

// The AppImages in home/Applications, in the folder's order; [] without a
// home or a readable folder.
fw::Json list_job(const std::optional<std::string>& home);
// The version in an AppImage's file name: the first run of digits and dots
// that begins with a digit and holds a dot, dots trimmed; "" when none.
std::string app_version(std::string_view file);

// Starts the installed program at `path` (quotes around it removed) when it
// carries the platform's name and is a regular file, and does not wait for it.
fw::Result<void> launch_program(std::string_view path);

}  // namespace kolva::quorel
