// What the two chunked downloads (self-update and the software installer
// bridge) share: their folder in the temporary folder, held open from its
// check, how their files are made (named by the installer-name rule) and
// appended to, and what a download has received.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/handles.hpp"
#include "fw/result.hpp"

namespace kolva {

// A download folder, checked once and then held open. Every later step on
// its files goes through this descriptor; a path is given only to other
// programs, and only after check_hand_over.
struct DownloadFolder {
    fw::Fd fd;
    std::string path;  // without links: the paths of the answers, and of programs given a path
};
using HeldFolder = std::shared_ptr<const DownloadFolder>;

// The download folder `name` in temp_dir(), made with its parents (mode
// 0777 before the umask); the folder itself is made 0700.
// - The temporary folder is resolved to a path without links (a relative
//   TMPDIR is taken from the working folder) and walked from "/": a folder on
//   the way that someone else owns, or that group or others may write without
//   the sticky bit, is refused with "Permission denied (os error 13)" and a
//   line on standard error, for whoever can rename in it can swap the
//   download folder under a path that another program is given.
// - An entry `name` that is ours but that group or others may write is
//   refused the same way.
// - An entry `name` of another account's, or one that is not a folder (a
//   link, a file), is left alone: a private folder of ours is made beside it
//   ("NAME-XXXXXX"), said on standard error, and used for this process's
//   downloads of that name while it is there, checked as above at every call.
// What the check sees is the descriptor held.
fw::Result<HeldFolder> open_download_folder(std::string_view name);

// A file in a held download folder.
struct DownloadFile {
    HeldFolder folder;
    std::string name;

    std::string path() const { return folder->path + "/" + name; }
    // Opens it through the folder, never through a link in its place; the
    // descriptor, or none with errno set.
    fw::Fd open(int flags) const;
    // Its metadata through the folder (fstatat's `flags`); false with errno set.
    bool status(struct stat& st, int flags) const;
    // Whether path() may be given to another program, which opens it later,
    // links followed: every folder on the way passes the walk of
    // open_download_folder ("Permission denied (os error 13)", logged), so
    // nobody else can rename anything on it, and it leads to the held folder
    // and there to the file that `checked` describes ("incomplete download").
    fw::Result<void> check_hand_over(const struct stat& checked) const;
};

// The new, empty download file for the page's `filename`: the installer-name
// rule, then `folder_name`'s download folder, then the file, created or
// emptied without following a link in its place.
fw::Result<DownloadFile> new_download_file(std::string_view folder_name, std::string_view filename);

// Appends to an existing download file (never made again, a link in its
// place is refused).
fw::Result<void> append_to_download(const DownloadFile& file, std::span<const std::uint8_t> bytes);

// A download in progress: its file and what has come of it.
struct ChunkedDownload {
    std::optional<DownloadFile> file;  // the file being written; none between downloads
    std::uint64_t total = 0;           // announced size, 0 when none was announced
    std::uint64_t received = 0;        // bytes appended since the last begin

    // Starts over with the new, empty `file`.
    void restart(DownloadFile file, std::optional<std::uint64_t> announced);
    // Appends decoded bytes to the file ("no download in progress" without
    // one); the bytes received so far.
    fw::Result<std::uint64_t> append(std::span<const std::uint8_t> bytes);
};

}  // namespace kolva
