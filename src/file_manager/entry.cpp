#include "file_manager/entry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <numeric>
#include <utility>

#include "common/lower_case.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "fw/handles.hpp"

namespace kolva::file_manager {
namespace {

std::uint64_t seconds(const statx_timestamp& t) { return t.tv_sec > 0 ? std::uint64_t(t.tv_sec) : 0; }

}  // namespace

std::optional<FileEntry> file_entry_at(int dirfd, const char* name, std::string_view path) {
    constexpr unsigned kWant = STATX_BASIC_STATS | STATX_BTIME;
    struct statx own {};
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWant, &own) != 0) return std::nullopt;
    struct statx followed = own;
    const bool link = S_ISLNK(own.stx_mode);
    if (link && statx(dirfd, name, AT_NO_AUTOMOUNT, kWant, &followed) != 0) followed = own;

    FileEntry e;
    e.path = lossy_utf8(path);
    auto last = last_component(e.path);
    e.name = last ? std::string(*last) : e.path;
    e.hidden = last && last->starts_with('.');
    if (last)
        if (auto ext = extension(*last)) e.ext = lower_case(*ext);
    e.dir = S_ISDIR(followed.stx_mode);
    e.link = link;
    e.readonly = (followed.stx_mode & 0222) == 0;
    e.size = e.dir ? 0 : followed.stx_size;
    e.modified = seconds(followed.stx_mtime);
    e.created = followed.stx_mask & STATX_BTIME ? seconds(followed.stx_btime) : 0;
    return e;
}

std::optional<FileEntry> file_entry_for_path(const std::string& path) {
    return file_entry_at(AT_FDCWD, path.c_str(), path);
}

fw::Result<DirectoryListing> list_folder(const std::string& path) {
    fw::DirPtr dir(opendir(path.c_str()));
    if (!dir) return fw::fail(fw::os_error(errno));
    DirectoryListing out;
    out.path = lossy_utf8(path);
    if (auto parent = parent_of(path)) out.parent = lossy_utf8(*parent);

    const int fd = dirfd(dir.get());
    std::string base = join(path, "");
    while (dirent* d = readdir(dir.get())) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        if (auto entry = file_entry_at(fd, d->d_name, base + d->d_name)) out.entries.push_back(std::move(*entry));
    }
    dir.reset();

    // Folders first, then by lower-cased name byte by byte; ties keep the
    // order of the listing. The keys are made once, not per comparison.
    std::vector<std::string> keys;
    keys.reserve(out.entries.size());
    for (const auto& e : out.entries) keys.push_back(lower_case(e.name));
    std::vector<std::uint32_t> order(out.entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (out.entries[a].dir != out.entries[b].dir) return out.entries[a].dir;
        return keys[a] < keys[b];
    });
    keys = {};
    // Entry k takes the place of entry order[k], one cycle of the
    // permutation at a time, so the records are never held twice.
    auto& entries = out.entries;
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        FileEntry first = std::move(entries[i]);
        std::uint32_t j = i;
        while (order[j] != i) {
            entries[j] = std::move(entries[order[j]]);
            j = std::exchange(order[j], j);
        }
        entries[j] = std::move(first);
        order[j] = j;
    }
    return out;
}

JsonOut& JsonOut::raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

JsonOut& JsonOut::string(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    bytes_.push_back('"');
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '\b': raw("\\b"); break;
            case '\f': raw("\\f"); break;
            case '\n': raw("\\n"); break;
            case '\r': raw("\\r"); break;
            case '\t': raw("\\t"); break;
            default:
                if (u < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
                    raw(std::string_view(escaped, sizeof escaped));
                } else {
                    bytes_.push_back(u);
                }
        }
    }
    bytes_.push_back('"');
    return *this;
}

JsonOut& JsonOut::number(std::uint64_t n) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, n).ptr;
    return raw({text, std::size_t(end - text)});
}

JsonOut& JsonOut::entry(const FileEntry& e, const ContentTotals* contains) {
    raw("{");
    if (contains) {
        raw("\"contains\":{\"bytes\":").number(contains->bytes);
        raw(",\"dirs\":").number(contains->dirs);
        raw(",\"files\":").number(contains->files).raw("},");
    }
    raw("\"created\":").number(e.created);
    raw(",\"dir\":").boolean(e.dir);
    raw(",\"ext\":").string(e.ext);
    raw(",\"hidden\":").boolean(e.hidden);
    raw(",\"link\":").boolean(e.link);
    raw(",\"modified\":").number(e.modified);
    raw(",\"name\":").string(e.name);
    raw(",\"path\":").string(e.path);
    raw(",\"readonly\":").boolean(e.readonly);
    raw(",\"size\":").number(e.size);
    return raw("}");
}

JsonOut& JsonOut::entries(const std::vector<FileEntry>& list) {
    raw("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) raw(",");
        entry(list[i]);
    }
    return raw("]");
}

fw::Json listing_json(const DirectoryListing& listing) {
    JsonOut out;
    out.raw("{\"entries\":").entries(listing.entries).raw(",\"parent\":");
    listing.parent ? out.string(*listing.parent) : out.raw("null");
    return out.raw(",\"path\":").string(listing.path).raw("}").done();
}

fw::Result<fw::Json> listing_json(const std::string& path) {
    FW_TRY(listing, list_folder(path));
    return listing_json(listing);
}

}  // namespace kolva::file_manager
