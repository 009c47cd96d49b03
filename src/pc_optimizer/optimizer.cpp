#include "pc_optimizer/optimizer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "common/system_listings.hpp"
#include "common/system_text.hpp"
#include "common/utf8.hpp"
#include "fw/text.hpp"

namespace kolva::pc_optimizer {
namespace {

// Calls `f` for each entry of the source that is of its kind (links followed).
void for_each_candidate(const JunkSource& source, const std::function<void(int dir, const std::string& name,
                                                                           const struct stat& target)>& f) {
    for_each_entry(source.folder, [&](int dir, const std::string& name) {
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, 0) != 0) return;
        if (source.folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) f(dir, name, st);
    });
}

}  // namespace

std::vector<JunkSource> junk_sources(const Environment& env) {
    const char* tmp = env("TMPDIR");
    std::vector<JunkSource> sources{{tmp ? tmp : "/tmp", false, "temp"}};
    if (const char* home = env("HOME"); home && fw::valid_utf8(home))
        sources.push_back({std::string(home) + "/.cache", true, "cache"});
    for (auto [name, type] : {std::pair{"LOGS_DIR", "log"}, {"THUMBNAILS_DIR", "thumbnail"},
                              {"BROWSER_CACHE_DIR", "browser_cache"}}) {
        if (const char* folder = env(name)) sources.push_back({folder, false, type});
    }
    return sources;
}

fw::Json scan_junk(std::span<const JunkSource> sources) {
    fw::Json junk = fw::Json::array();
    for (const JunkSource& source : sources) {
        for_each_candidate(source, [&](int, const std::string& name, const struct stat& st) {
            junk.push_back({{"name", lossy_utf8(join_path(source.folder, name))},
                            {"size", std::uint64_t(st.st_size)},
                            {"type", source.type}});
        });
    }
    return {{"junk", std::move(junk)}};
}

fw::Json clean_junk(std::span<const JunkSource> sources, const char* recycle_bin, uid_t owner) {
    fw::Json cleaned = fw::Json::array();
    if (!recycle_bin) return {{"cleaned", std::move(cleaned)}};
    for (const JunkSource& source : sources) {
        for_each_candidate(source, [&](int dir, const std::string& name, const struct stat&) {
            // The entry itself (a link, not its target) must be the user's own.
            struct stat entry;
            if (fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_uid != owner) return;
            std::string destination = std::string(recycle_bin) + "/" + lossy_utf8(name);
            // Never over an earlier item of the same name, and a rename onto
            // itself (the recycle folder is the source) fails here too.
            if (renameat2(dir, name.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) return;
            cleaned.push_back({{"moved_to", lossy_utf8(destination)}, {"name", lossy_utf8(join_path(source.folder, name))}});
        });
    }
    return {{"cleaned", std::move(cleaned)}};
}

fw::Json disk_usage(const std::string& root) {
    fw::Json usage = fw::Json::array();
    for_each_entry(root, [&](int dir, const std::string& name) {
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return;
        usage.push_back(
            {{"name", lossy_utf8(join_path(root, name))}, {"size", std::uint64_t(st.st_size)}, {"type", "directory"}});
    });
    return {{"usage", std::move(usage)}};
}

fw::Result<fw::Json> scan_junk(OptimizerState& state, const Environment& env) {
    return state.lock.with([&](std::monostate&) { return scan_junk(junk_sources(env)); });
}

fw::Result<fw::Json> clean_junk(OptimizerState& state, const Environment& env, uid_t owner) {
    return state.lock.with([&](std::monostate&) { return clean_junk(junk_sources(env), env("RECYCLE_BIN"), owner); });
}

fw::Result<fw::Json> disk_usage(OptimizerState& state) {
    return state.lock.with([](std::monostate&) { return disk_usage(); });
}

fw::Result<fw::Json> list_services(OptimizerState& state) {
    return state.lock.with([](std::monostate&) { return kolva::list_services(); });
}

fw::Result<fw::Json> list_startup(OptimizerState& state) {
    return state.lock.with([](std::monostate&) { return kolva::list_startup(); });
}

}  // namespace kolva::pc_optimizer
