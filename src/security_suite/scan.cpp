#include "scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/process.hpp"
#include "common/system_text.hpp"
#include "files.hpp"
#include "fw/handles.hpp"

namespace kolva::security {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

bool is_folder(const std::string& path) {
    struct stat st;
    return path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder, read whole before any of them is visited so
// that a deep walk holds no folder open; none when it cannot be opened.
std::optional<std::vector<std::string>> list_folder(const std::string& path, FolderId* id = nullptr) {
    fw::DirPtr dir(opendir(path.c_str()));
    if (!dir) return std::nullopt;
    if (id) {
        struct stat st;
        if (fstat(dirfd(dir.get()), &st) != 0) return std::nullopt;
        *id = {st.st_dev, st.st_ino};
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

void test_file(const std::string& path, std::vector<ScanHit>& hits) {
    if (detect_signature(path)) hits.push_back({lossy_utf8(path)});
}

void walk(const std::string& path, std::uint64_t& count, std::vector<ScanHit>& hits, std::vector<FolderId>& above) {
    if (!is_folder(path)) {
        ++count;
        test_file(path, hits);
        return;
    }
    FolderId id{};
    auto names = list_folder(path, &id);
    if (!names || std::ranges::find(above, id) != above.end()) return;
    above.push_back(id);
    for (const auto& name : *names) walk(join_path(path, name), count, hits, above);
    above.pop_back();
}

}  // namespace

std::optional<std::string_view> detect_signature(const std::string& path) {
    fw::Fd file = open_regular(path);
    if (!file) return std::nullopt;
    // Each piece is searched together with the last bytes of the one before,
    // one fewer than the signature, so a signature across two reads is found.
    constexpr std::size_t keep = kSignature.size() - 1;
    std::vector<char> buffer(keep + kPiece);
    std::size_t kept = 0;
    bool found = false;
    for (;;) {
        long got = read_some(file.get(), buffer.data() + kept, kPiece);
        // A file that fails part way is as unreadable as one that cannot be
        // opened, even after the signature was seen.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        std::string_view window(buffer.data(), kept + std::size_t(got));
        found = found || window.find(kSignature) != std::string_view::npos;
        kept = std::min(keep, window.size());
        std::memmove(buffer.data(), window.data() + window.size() - kept, kept);
    }
    if (found) return kSignatureName;
    return std::nullopt;
}

void scan_tree(const std::string& path, std::uint64_t& count, std::vector<ScanHit>& hits) {
    std::vector<FolderId> above;
    walk(path, count, hits, above);
}

std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path, const char* home) {
    if (mode == "quick" || mode == "full") {
        if (!home || lossy_utf8(home) != home) return ".";
        return home;
    }
    if (mode == "custom") return path.value_or(".");
    return std::nullopt;
}

FolderScan scan_folder(const std::string& path) {
    FolderScan out;
    if (!is_folder(path)) return out;
    for (const auto& name : list_folder(path).value_or(std::vector<std::string>{})) {
        ++out.scanned;
        test_file(join_path(path, name), out.infected);
    }
    return out;
}

}  // namespace kolva::security
