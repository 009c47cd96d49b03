#include "scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/file_io.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "files.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"

namespace kolva::security_suite {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

// A folder opened for listing.
struct OpenFolder {
    fw::Fd fd;
    FolderId id;
    bool pseudo;  // on a pseudo file system
};

// Where a file was listed: its folder's device and whether that is a pseudo
// file system. A file on the same device needs no look of its own.
struct Place {
    dev_t device;
    bool pseudo;
};

std::optional<OpenFolder> open_folder(const std::string& path) {
    fw::Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return std::nullopt;
    bool pseudo = on_pseudo_file_system(fd.get());
    return OpenFolder{std::move(fd), {st.st_dev, st.st_ino}, pseudo};
}

// The entry names of a folder, read whole and the folder closed before any
// of them is visited, so that a deep walk holds no folder open.
std::vector<std::string> list_folder(OpenFolder folder) {
    std::vector<std::string> names;
    fw::DirPtr dir(fdopendir(folder.fd.get()));
    if (!dir) return names;
    folder.fd.release();
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

// Whether the open file holds the signature, read in pieces. Each piece is
// searched together with the last bytes of the one before, one fewer than
// the signature, so a signature across two reads is found.
bool holds_signature(int fd) {
    constexpr std::size_t keep = kSignature.size() - 1;
    std::vector<char> buffer(keep + kPiece);
    std::size_t kept = 0;
    bool found = false;
    for (;;) {
        ssize_t got = read_once(fd, buffer.data() + kept, kPiece);
        // A file that fails part way is as unreadable as one that cannot be
        // opened, even after the signature was seen.
        if (got < 0) return false;
        if (got == 0) break;
        std::string_view window(buffer.data(), kept + std::size_t(got));
        found = found || window.find(kSignature) != std::string_view::npos;
        kept = std::min(keep, window.size());
        std::memmove(buffer.data(), window.data() + window.size() - kept, kept);
    }
    return found;
}

// A regular file is read unless it lies on a pseudo file system; nothing
// else is opened. `place` is null for a path met outside any listing.
bool infected(const std::string& path, const Examined& examined, const Place* place) {
    fw::Fd file = open_examined(path, examined);
    if (!file) return false;
    bool pseudo = place && place->device == examined.status.st_dev ? place->pseudo : on_pseudo_file_system(file.get());
    return !pseudo && holds_signature(file.get());
}

void test_file(const std::string& path, const std::optional<Examined>& examined, const Place* place,
               std::vector<ScanHit>& hits) {
    if (examined && infected(path, *examined, place)) hits.push_back({lossy_utf8(path)});
}

// `place` is null for the root, the one folder that is walked even on a
// pseudo file system.
void walk(const std::string& path, const Place* place, std::uint64_t& count, std::vector<ScanHit>& hits,
          std::vector<FolderId>& above) {
    auto examined = examine(path);
    if (!examined || !S_ISDIR(examined->status.st_mode)) {
        ++count;
        test_file(path, examined, place, hits);
        return;
    }
    auto folder = open_folder(path);
    if (!folder || (place && folder->pseudo) || std::ranges::find(above, folder->id) != above.end()) return;
    const Place here{folder->id.device, folder->pseudo};
    above.push_back(folder->id);
    for (const auto& name : list_folder(std::move(*folder))) walk(join_path(path, name), &here, count, hits, above);
    above.pop_back();
}

fw::Json hits_json(const std::vector<ScanHit>& hits) {
    fw::Json out = fw::Json::array();
    for (const auto& hit : hits) out.push_back({{"path", hit.path}, {"signature", kSignatureName}});
    return out;
}

}  // namespace

std::optional<std::string_view> detect_signature(const std::string& path) {
    auto examined = examine(path);
    if (examined && infected(path, *examined, nullptr)) return kSignatureName;
    return std::nullopt;
}

void scan_tree(const std::string& path, std::uint64_t& count, std::vector<ScanHit>& hits) {
    std::vector<FolderId> above;
    walk(path, nullptr, count, hits, above);
}

std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path, const char* home) {
    if (mode == "quick" || mode == "full") {
        if (!home || !fw::valid_utf8(home)) return ".";
        return home;
    }
    if (mode == "custom") return path.value_or(".");
    return std::nullopt;
}

FolderScan scan_folder(const std::string& path) {
    FolderScan out;
    auto examined = examine(path);
    if (!examined || !S_ISDIR(examined->status.st_mode)) return out;
    auto folder = open_folder(path);
    if (!folder) return out;
    const Place here{folder->id.device, folder->pseudo};
    for (const auto& name : list_folder(std::move(*folder))) {
        ++out.scanned;
        std::string child = join_path(path, name);
        test_file(child, examine(child), &here, out.infected);
    }
    return out;
}

fw::Result<fw::Json> scan_by_mode(std::string_view mode, const std::optional<std::string>& path, const char* home) {
    auto root = scan_root(mode, path, home);
    if (!root) return fw::fail("unknown scan mode");
    std::uint64_t scanned = 0;
    std::vector<ScanHit> hits;
    scan_tree(*root, scanned, hits);
    return fw::Json{{"files", hits_json(hits)},
                    {"infected", std::uint64_t(hits.size())},
                    {"mode", mode},
                    {"root", *root},
                    {"scanned", scanned}};
}

fw::Result<fw::Json> scan_usb_folder(SecurityState& state, const std::string& path) {
    return state.records.with([&](SecurityRecords&) {
        FolderScan scan = scan_folder(path);
        return fw::Json{{"infected", hits_json(scan.infected)}, {"path", path}, {"scanned", scan.scanned}};
    });
}

fw::Result<fw::Json> check_download(SecurityState& state, const std::string& path) {
    return state.records.with([&](SecurityRecords&) {
        auto hit = detect_signature(path);
        return fw::Json{{"infected", hit.has_value()},
                        {"path", path},
                        {"signature", hit ? fw::Json(*hit) : fw::Json(nullptr)}};
    });
}

}  // namespace kolva::security_suite
