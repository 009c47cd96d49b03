// The file record that listings, searches and properties answer, and the
// listing of one folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/result.hpp"

namespace kolva::file_manager {

// Texts are UTF-8, invalid sequences replaced by U+FFFD.
struct FileEntry {
    std::string name;  // the last component, or the whole path when it has none
    std::string path;  // as the caller built it
    std::string ext;   // lower-cased, "" when there is none
    bool dir = false;  // a folder, after following a link
    bool hidden = false;
    bool link = false;  // the path itself is a symbolic link
    bool readonly = false;
    std::uint64_t size = 0;  // 0 for a folder
    std::uint64_t modified = 0;
    std::uint64_t created = 0;  // 0 where the file system keeps no birth time
};

// The entry of `name` in the folder `dirfd` (AT_FDCWD: `name` is a path),
// whose path is `path`; none when its own status cannot be read. Times
// before the epoch give 0.
std::optional<FileEntry> file_entry_at(int dirfd, const char* name, std::string_view path);
std::optional<FileEntry> file_entry_for_path(const std::string& path);

struct DirectoryListing {
    std::vector<FileEntry> entries;  // folders first, then by lower-cased name
    std::optional<std::string> parent;
    std::string path;
};

// The folder's entries that can be examined; the operating system's text
// when the folder cannot be opened.
fw::Result<DirectoryListing> list_folder(const std::string& path);

// The totals over a folder's contents that the properties carry.
struct ContentTotals {
    std::uint64_t bytes = 0, dirs = 0, files = 0;
};

// JSON text written straight from the records, with the keys of every
// object in ascending order, so that a huge listing never exists as a tree.
class JsonOut {
public:
    JsonOut& raw(std::string_view text);
    JsonOut& string(std::string_view utf8);
    JsonOut& number(std::uint64_t n);
    JsonOut& boolean(bool b) { return raw(b ? "true" : "false"); }
    JsonOut& entry(const FileEntry& entry, const ContentTotals* contains = nullptr);
    JsonOut& entries(const std::vector<FileEntry>& list);
    fw::Json done() { return fw::json_text(std::move(bytes_)); }

private:
    std::vector<std::uint8_t> bytes_;
};

fw::Json listing_json(const DirectoryListing& listing);
// fm_list's answer: the folder's listing as JSON.
fw::Result<fw::Json> listing_json(const std::string& path);

}  // namespace kolva::file_manager
