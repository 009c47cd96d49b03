/*
 * Keeps whole files in memory under their last path component and writes them back to where they
 * came from. The functions that take a Quarantine do the work without locking; the commands at the
 * end call them inside state.records.with, which guards the map and the file work together.
 * Restoring uses the bytes and the modification time held in memory, not the copy in the
 * quarantine folder.
 */
#include "quarantine.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "common/file_io.hpp"
#include "files.hpp"

namespace kolva::security_suite {
namespace {

constexpr std::string_view kCannotRead = "cannot read file";
constexpr std::string_view kCannotRestore = "cannot restore";
constexpr std::string_view kNotQuarantined = "not quarantined";

bool later(const timespec& a, const timespec& b) {
    // Strictly later, so equal times do not count: 10 s 5 ns is later than 10 s 3 ns, but not
    // later than itself.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Creates every missing folder on the way to `folder` (mode 0777 less the
// umask), and `folder` itself private (0700).
void make_folders(const std::string& folder) {
    // The search starts at 1 to skip the root's slash: "/a/b/c" makes "/a", then "/a/b". Results
    // are ignored because a folder that exists already also fails here; the caller's open decides.
    // An existing folder keeps its mode.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0777);
    mkdir(folder.c_str(), 0700);
}

// The quarantine folder, opened; none when it cannot be made, is a link or
// belongs to someone else.
fw::Fd open_private_folder(const std::string& folder) {
    // c_str() would end at the NUL byte, and a different, shorter path would be made and opened.
    if (folder.find('\0') != std::string::npos) return {};
    make_folders(folder);
    fw::Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The owner is read from the open descriptor, so the folder checked is the very one the copy
    // goes into.
    if (!dir || fstat(dir.get(), &st) != 0 || st.st_uid != geteuid()) return {};
    return dir;
}

// Where a path's file lives: its folder and its name in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "/a/b" gives "/a" and "b"; "/b" gives "/" and "b", since cutting at slash 0 would leave an
    // empty folder name.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

fw::Json items_json(const std::vector<QuarantineItem>& items) {
    fw::Json out = fw::Json::array();
    for (const auto& item : items)
        out.push_back({{"name", item.name}, {"original", item.original}, {"size", item.size}});
    return out;
}

}  // namespace

std::string quarantine_name(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without the clamp to the path's size, npos + 1 would wrap to 0 and the loop would never
        // end. "/a/b/./" has the parts "", "a", "b", "." and "", which leaves "b".
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return "file";
    return std::string(last);
}

fw::Result<std::string> quarantine_file(Quarantine& quarantine, const std::string& folder, const std::string& path) {
    struct stat st;
    fw::Fd file = open_regular(path, &st);
    if (!file) return fw::fail(std::string(kCannotRead));
    std::string data;
    if (!read_up_to(file.get(), data, std::string::npos)) return fw::fail(std::string(kCannotRead));
    std::string name = quarantine_name(path);
    // The record is stored before any folder work, so trouble there cannot lose it. "/a/x" and
    // "/b/x" share the name "x": the second replaces the first. The time was taken before the
    // read, so a later write to the file shows as a change on restore.
    quarantine.insert_or_assign(name, QuarantinedFile{path, std::move(data), st.st_mtim});

    // The copy comes from the disk again, not from the bytes just kept.
    fw::Fd dir = open_private_folder(folder);
    fw::Fd again = open_regular(path);
    if (dir && again)
        (void)place_file(dir.get(), name, {}, [&](int out) { return copy_bytes(again.get(), out); });
    return name;
}

fw::Result<void> delete_quarantined(Quarantine& quarantine, const std::string& name) {
    if (quarantine.erase(name) == 0) return fw::fail(std::string(kNotQuarantined));
    return {};
}

fw::Result<std::string> restore_quarantined(Quarantine& quarantine, const std::string& name) {
    auto record = quarantine.find(name);
    if (record == quarantine.end()) return fw::fail(std::string(kNotQuarantined));
    const QuarantinedFile& file = record->second;
    auto [folder, base] = split_path(file.original);
    fw::Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fw::fail(std::string(kCannotRestore));

    // A file that is still there is replaced only when it is a plain file
    // that nobody has changed since it was quarantined; a new one gets
    // 0666 less the umask.
    struct stat st;
    // Links are not followed here, so a symbolic link at the original path counts as present but
    // not regular, and the restore is refused. Only ENOENT means that the place is free; any other
    // error leaves that unknown.
    bool present = fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) return fw::fail(std::string(kCannotRestore));
    if (present && (!S_ISREG(st.st_mode) || later(st.st_mtim, file.modified)))
        return fw::fail(std::string(kCannotRestore));
    Placement how{.create_mode = 0666, .replace = present};
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
    if (present) how.mode = st.st_mode & 07777;
    if (!place_file(dir.get(), base, how, [&](int out) { return write_all(out, file.data); }))
        return fw::fail(std::string(kCannotRestore));

    // `file` refers into the record, so the path is copied out before the erase, which comes only
    // after the write has succeeded.
    std::string to = file.original;
    quarantine.erase(record);
    return to;
}

std::vector<QuarantineItem> quarantine_items(const Quarantine& quarantine) {
    std::vector<QuarantineItem> items;
    for (const auto& [name, file] : quarantine) items.push_back({name, file.original, file.data.size()});
    return items;
}

fw::Result<fw::Json> quarantine_path(SecurityState& state, const std::string& path) {
    // The return type is spelled out so that both a failure and the finished object can leave the
    // lambda.
    return state.records.with([&](SecurityRecords& r) -> fw::Result<fw::Json> {
        FW_TRY(name, quarantine_file(r.quarantine, state.quarantine_folder, path));
        // at() finds the record because it was stored just above, under the same lock.
        return fw::Json{{"original", path},
                        {"quarantined", name},
                        {"size", std::uint64_t(r.quarantine.at(name).data.size())}};
    });
}

fw::Result<fw::Json> list_quarantine(SecurityState& state) {
    return state.records.with(
        [](SecurityRecords& r) { return fw::Json{{"items", items_json(quarantine_items(r.quarantine))}}; });
}

fw::Result<fw::Json> delete_from_quarantine(SecurityState& state, const std::string& name) {
    return state.records.with([&](SecurityRecords& r) -> fw::Result<fw::Json> {
        FW_CHECK(delete_quarantined(r.quarantine, name));
        return fw::Json{{"deleted", name}};
    });
}

fw::Result<fw::Json> restore_from_quarantine(SecurityState& state, const std::string& name) {
    return state.records.with([&](SecurityRecords& r) -> fw::Result<fw::Json> {
        FW_TRY(to, restore_quarantined(r.quarantine, name));
        return fw::Json{{"restored", name}, {"to", to}};
    });
}

}  // namespace kolva::security_suite
