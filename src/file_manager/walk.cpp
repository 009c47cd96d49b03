#include "file_manager/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "common/lower_case.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "fw/handles.hpp"

namespace kolva::file_manager {
namespace {

using Dir = fw::DirPtr;

// Opens a folder of the walk for listing. The starting folder may be named
// through a link; folders found inside are entered only as the folders the
// listing saw, never through a link that took their place meanwhile.
Dir open_folder(const std::string& path, bool start) {
    fw::Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (start ? 0 : O_NOFOLLOW)));
    if (!fd) return nullptr;
    Dir d(fdopendir(fd.get()));
    if (d) fd.release();
    return d;
}

// Walks the tree under `root`, folder by folder, last found first: `visit`
// sees each entry of each listing and answers whether the walk goes on. It
// pushes the entries that are folders through `enter`.
template <class Visit>
void walk(const std::string& root, Visit visit) {
    std::vector<std::string> stack{root};
    bool start = true;
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        Dir dir = open_folder(folder, std::exchange(start, false));
        if (!dir) continue;
        const std::string base = join(folder, "");
        const int fd = dirfd(dir.get());
        auto enter = [&](const char* name) { stack.push_back(base + name); };
        while (dirent* d = readdir(dir.get())) {
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (!visit(fd, *d, base, enter)) return;
        }
    }
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the name, lower-cased, contains `needle` (already lower-cased).
bool name_matches(std::string_view name, std::string_view needle) {
    if (is_ascii(name)) {
        char folded[256];
        if (name.size() <= sizeof folded) {
            for (std::size_t i = 0; i < name.size(); ++i) {
                char c = name[i];
                folded[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            }
            return std::string_view(folded, name.size()).find(needle) != std::string_view::npos;
        }
    }
    return lower_case(lossy_utf8(name)).find(needle) != std::string::npos;
}

}  // namespace

SearchResult search(const std::string& root, std::string_view query, std::uint64_t limit) {
    const std::string needle = lower_case(lossy_utf8(query));
    SearchResult out;
    std::uint64_t scanned = 0;
    walk(root, [&](int fd, const dirent& d, const std::string& base, auto&& enter) {
        if (++scanned > kSearchBudget || out.entries.size() >= limit) return false;
        if (name_matches(d.d_name, needle))
            if (auto entry = file_entry_at(fd, d.d_name, base + d.d_name)) out.entries.push_back(std::move(*entry));
        unsigned char type = d.d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 && S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR) enter(d.d_name);
        return true;
    });
    out.complete = scanned <= kSearchBudget && out.entries.size() < limit;
    return out;
}

fw::Result<Properties> properties(const std::string& path) {
    auto entry = file_entry_for_path(path);
    if (!entry) return fw::fail("not found");
    Properties out{std::move(*entry), std::nullopt};
    if (!out.entry.dir) return out;

    ContentTotals totals;
    std::uint64_t examined = 0;
    walk(path, [&](int fd, const dirent& d, const std::string&, auto&& enter) {
        if (examined >= kTotalsBudget) return false;
        ++examined;
        // A folder as the listing reports it needs no status of its own.
        struct stat st {};
        bool folder = d.d_type == DT_DIR;
        if (!folder) {
            if (fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return true;
            folder = S_ISDIR(st.st_mode);
        }
        if (folder) {
            ++totals.dirs;
            enter(d.d_name);
        } else {
            ++totals.files;
            totals.bytes += std::uint64_t(st.st_size);
        }
        return true;
    });
    out.contains = totals;
    return out;
}

fw::Json search_json(const SearchResult& result) {
    JsonOut out;
    out.raw("{\"complete\":").boolean(result.complete).raw(",\"entries\":").entries(result.entries);
    return out.raw("}").done();
}

fw::Json properties_json(const Properties& props) {
    JsonOut out;
    out.entry(props.entry, props.contains ? &*props.contains : nullptr);
    return out.done();
}

fw::Json search_json(const std::string& root, std::string_view query, std::optional<std::uint64_t> limit) {
    return search_json(search(root, query, limit.value_or(kDefaultSearchLimit)));
}

fw::Result<fw::Json> properties_json(const std::string& path) {
    FW_TRY(props, properties(path));
    return properties_json(props);
}

}  // namespace kolva::file_manager
