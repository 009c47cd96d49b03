#include "file_manager/change.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <gio/gio.h>

#include "common/file_io.hpp"
#include "common/process.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"

namespace kolva::file_manager {
namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

// The page's answers: {"path"} where an item now is, {"done"} how many items
// were handled.
fw::Json path_answer(const std::string& path) { return fw::Json::object({{"path", path}}); }
fw::Json done_answer(std::uint64_t done) { return fw::Json::object({{"done", done}}); }

fw::Result<fw::Json> named(std::expected<std::string, int> made) {
    if (!made) return fw::fail(fw::os_error(made.error()));
    return path_answer(lossy_utf8(*made));
}

// What following a folder path does with a folder of it that is missing.
enum class Missing { fail, make, imagine };

// Follows the folder path from a descriptor of each folder to the next, as
// the system resolves it: links followed, ".." the folder above the one
// reached. A missing folder fails the walk, is made, or, when the walk only
// judges where the path will lead, is imagined: a name below it is imagined
// too and ".." comes back out of it, so that the walk ends at the deepest
// folder that exists. Answers the folder reached, or the error number of the
// call that failed.
std::expected<fw::Fd, int> follow_folders(std::string_view path, Missing missing) {
    fw::Fd at(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::unexpected(errno);
    int imagined = 0;  // missing folders below `at`
    for (std::string_view part : fw::split_at(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (imagined > 0) {
            imagined += part == ".." ? -1 : 1;
            continue;
        }
        const std::string name(part);
        fw::Fd next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next && errno == ENOENT && missing == Missing::imagine) {
            imagined = 1;
            continue;
        }
        if (!next && errno == ENOENT && missing == Missing::make) {
            // When the name is taken meanwhile by a folder, that folder is
            // used; by anything else, the failed mkdir is the error.
            const int made = mkdirat(at.get(), name.c_str(), 0777) == 0 ? 0 : errno;
            next = fw::Fd(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next && made) errno = made;
        }
        if (!next) return std::unexpected(errno);
        at = std::move(next);
    }
    return at;
}

// ---- copying ---------------------------------------------------------------------

constexpr std::string_view kSpecialFile = "cannot copy a special file";

// One item to copy, opened: a regular file or a folder with its descriptor,
// or a link with its text. Anything else is refused before it is opened, so
// that no FIFO or device is ever read.
struct SourceItem {
    struct stat st {};
    fw::Fd fd;
    std::string link;
    bool folder() const { return S_ISDIR(st.st_mode); }
};

fw::Result<SourceItem> open_source(int dirfd, const char* name, bool follow) {
    SourceItem item;
    if (fstatat(dirfd, name, &item.st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fw::fail(fw::os_error(errno));
    const mode_t type = item.st.st_mode & S_IFMT;
    if (type == S_IFLNK) {
        std::string text(std::size_t(item.st.st_size) + 1, '\0');
        for (;;) {
            ssize_t n = readlinkat(dirfd, name, text.data(), text.size());
            if (n < 0) return fw::fail(fw::os_error(errno));
            if (std::size_t(n) < text.size()) {
                text.resize(std::size_t(n));
                break;
            }
            text.resize(text.size() * 2);  // it grew meanwhile
        }
        item.link = std::move(text);
        return item;
    }
    if (type != S_IFREG && type != S_IFDIR) return fw::fail(std::string(kSpecialFile));
    // Non-blocking, and judged again once open: what is opened may no longer
    // be what the status saw.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    item.fd = fw::Fd(openat(dirfd, name, flags | (type == S_IFDIR ? O_DIRECTORY : 0)));
    if (!item.fd) return fw::fail(fw::os_error(errno));
    struct stat opened {};
    if (fstat(item.fd.get(), &opened) != 0) return fw::fail(fw::os_error(errno));
    if ((opened.st_mode & S_IFMT) != type) return fw::fail(std::string(kSpecialFile));
    item.st = opened;
    fcntl(item.fd.get(), F_SETFL, fcntl(item.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return item;
}

// Creates the item's target, never over anything that exists: an empty
// file, a folder, or the link; 0 or the error number. `made` receives the
// new file or folder, opened.
int create_target(const SourceItem& item, int dirfd, const char* name, fw::Fd& made) {
    if (S_ISLNK(item.st.st_mode)) return errno_of(symlinkat(item.link.c_str(), dirfd, name));
    if (item.folder()) {
        if (mkdirat(dirfd, name, 0777) != 0) return errno;
        made = fw::Fd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return made ? 0 : errno;
    }
    made = fw::Fd(openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return made ? 0 : errno;
}

// Fills a created target: a file's bytes and permission bits, a folder's
// entries one by one (links inside stay links, never followed).
fw::Result<void> fill_target(SourceItem& item, fw::Fd& made) {
    if (S_ISLNK(item.st.st_mode)) return {};
    if (!item.folder()) {
        FW_CHECK(copy_bytes(item.fd.get(), made.get()));
        if (fchmod(made.get(), item.st.st_mode & 07777) != 0) return fw::fail(fw::os_error(errno));
        return {};
    }
    fw::DirPtr dir(fdopendir(item.fd.get()));
    if (!dir) return fw::fail(fw::os_error(errno));
    item.fd.release();
    while (dirent* d = readdir(dir.get())) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        FW_TRY(child, open_source(dirfd(dir.get()), d->d_name, false));
        fw::Fd child_made;
        if (int err = create_target(child, made.get(), d->d_name, child_made)) return fw::fail(fw::os_error(err));
        FW_CHECK(fill_target(child, child_made));
    }
    return {};
}

constexpr std::string_view kCopyIntoItself = "cannot copy a folder into itself";
constexpr std::string_view kMoveIntoItself = "cannot move a folder into itself";

// Whether the open folder `at` is the folder `inner` or lies inside it: the
// identity of every folder from it up to the root.
bool within(int at, const struct stat& inner) {
    struct stat here {};
    if (fstat(at, &here) != 0) return false;
    fw::Fd held;
    for (;;) {
        if (here.st_dev == inner.st_dev && here.st_ino == inner.st_ino) return true;
        fw::Fd up(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || fstat(up.get(), &above) != 0) return false;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the root
        held = std::move(up);
        at = held.get();
        here = above;
    }
}

// Whether `dest` is `source` or lies inside it: by spelling, and by the
// identity of the folders that dest leads to, so that "..", relative forms
// and links cannot hide it. Dest is judged as it will be once a copy has
// made its missing folders, before anything is made. `follow`: the source is
// judged through a link (as a copy reads it).
bool lies_inside(const std::string& dest, const std::string& source, bool follow) {
    if (starts_with_components(dest, source)) return true;
    struct stat inner {};
    if ((follow ? stat : lstat)(source.c_str(), &inner) != 0 || !S_ISDIR(inner.st_mode)) return false;
    auto at = follow_folders(dest, Missing::imagine);
    return at && within(at->get(), inner);
}

// Copies `source` into the folder `dest` as `name`, or its first free
// numbered name; for a folder, the missing folders of dest are made first.
// The caller has judged dest; the folder reached is judged again, since the
// copy goes into that folder and not into dest's spelling.
fw::Result<void> copy_one(const std::string& source, const std::string& dest, std::string_view name, bool follow,
                          std::string_view into_itself) {
    FW_TRY(item, open_source(AT_FDCWD, source.c_str(), follow));
    auto folder = follow_folders(dest, item.folder() ? Missing::make : Missing::fail);
    if (!folder) return fw::fail(fw::os_error(folder.error()));
    if (item.folder() && within(folder->get(), item.st)) return fw::fail(std::string(into_itself));
    fw::Fd made;
    auto target = unique_target_path(
        std::string(name),
        [&](const std::string& candidate) { return create_target(item, folder->get(), candidate.c_str(), made); },
        folder->get());
    if (!target) return fw::fail(fw::os_error(target.error()));
    return fill_target(item, made);
}

// ---- moving and trashing -----------------------------------------------------------

// The path as the trash should get it. GIO drops "." and ".." by their
// spelling, which after a link can name another item than the system does,
// so the folder part is resolved by the system first.
fw::Result<std::string> trash_path_of(const std::string& path) {
    // GIO would take the empty path for the working folder; the system
    // finds nothing there.
    struct stat st {};
    if (path.empty() && lstat(path.c_str(), &st) != 0) return fw::fail(fw::os_error(errno));
    auto name = last_component(path);
    std::string folder = name ? std::string(*parent_of(path)) : path;
    auto real = real_path(folder.empty() ? "." : folder);
    if (!real) return path;  // GIO then reports what is wrong with it
    return name ? join(*real, *name) : *real;
}

fw::Result<void> trash_one(const std::string& path) {
    const std::string failed = "Error during a `trash` operation: ";
    auto where = trash_path_of(path);
    if (!where) return fw::fail(failed + where.error());
    fw::GObjectPtr<GFile> file(g_file_new_for_path(where->c_str()));
    GError* raw = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw)) return {};
    fw::GErrorPtr error(raw);
    return fw::fail(failed + error->message);
}

fw::Result<void> move_one(const std::string& source, const std::string& dest, std::string_view name) {
    auto moved = unique_target_path(join(dest, name), [&](const std::string& candidate) {
        return errno_of(renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE));
    });
    if (moved) return {};
    if (moved.error() != EXDEV) return fw::fail(fw::os_error(moved.error()));
    // Another file system: the source goes to the trash only after the
    // whole copy is there. A link is moved as the link.
    FW_CHECK(copy_one(source, dest, name, false, kMoveIntoItself));
    return trash_one(source);
}

fw::Result<fw::Json> transfer(const std::vector<std::string>& sources, const std::string& dest, bool move) {
    std::uint64_t done = 0;
    for (const auto& source : sources) {
        auto name = last_component(source);
        if (!name) return fw::fail("bad source");
        if (lies_inside(dest, source, !move)) return fw::fail(std::string(move ? kMoveIntoItself : kCopyIntoItself));
        FW_CHECK(move ? move_one(source, dest, *name) : copy_one(source, dest, *name, true, kCopyIntoItself));
        ++done;
    }
    return done_answer(done);
}

}  // namespace

std::string numbered_name(std::string_view path, int n) {
    const std::string name = lossy_utf8(last_component(path).value_or(""));
    const auto ext = extension(name);
    std::string numbered = ext ? name.substr(0, name.size() - ext->size() - 1) : name;
    numbered += " (" + std::to_string(n) + ")";
    if (ext) numbered += "." + std::string(*ext);
    return with_name(path, numbered);
}

std::expected<std::string, int> unique_target_path(const std::string& path,
                                                   const std::function<int(const std::string&)>& make, int dir) {
    for (int n = 1; n <= kLastNumber; ++n) {
        std::string candidate = n == 1 ? path : numbered_name(path, n);
        struct stat st {};
        if (fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        int err = make(candidate);
        if (err == 0) return candidate;
        if (err != EEXIST) return std::unexpected(err);
    }
    return std::unexpected(EEXIST);
}

fw::Result<fw::Json> new_file(const std::string& path) {
    return named(unique_target_path(path, [](const std::string& candidate) {
        fw::Fd fd(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        return fd ? 0 : errno;
    }));
}

fw::Result<fw::Json> make_folder(const std::string& path) {
    if (auto parent = parent_of(path)) {
        auto made = follow_folders(*parent, Missing::make);
        if (!made) return fw::fail(fw::os_error(made.error()));
    }
    return named(unique_target_path(path, [](const std::string& candidate) {
        return errno_of(mkdir(candidate.c_str(), 0777));
    }));
}

fw::Result<fw::Json> rename_item(const std::string& path, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fw::fail("invalid name");
    const std::string target = with_name(path, name);
    constexpr std::string_view kTaken = "a file with this name already exists";
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) return fw::fail(std::string(kTaken));
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return fw::fail(errno == EEXIST ? std::string(kTaken) : fw::os_error(errno));
    return path_answer(lossy_utf8(target));
}

fw::Result<fw::Json> copy_items(const std::vector<std::string>& sources, const std::string& dest) {
    return transfer(sources, dest, false);
}

fw::Result<fw::Json> move_items(const std::vector<std::string>& sources, const std::string& dest) {
    return transfer(sources, dest, true);
}

fw::Result<fw::Json> trash_paths(const std::vector<std::string>& paths) {
    for (const auto& path : paths) FW_CHECK(trash_one(path));
    return done_answer(paths.size());
}

fw::Result<void> open_with_desktop(const std::string& path) {
    std::string absolute = path;
    // A relative path is anchored at the working folder, so that no path
    // can reach the opener as one of its options.
    if (!path.empty() && !path.starts_with('/')) {
        fw::GFreePtr<> cwd(getcwd(nullptr, 0));
        if (!cwd) return fw::fail(fw::os_error(errno));
        absolute = join(cwd.get(), path);
    }
    return spawn_detached({"xdg-open", {absolute}});
}

}  // namespace kolva::file_manager
