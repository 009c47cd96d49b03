#include "file_manager/family.hpp"

#include <cstdlib>
#include <initializer_list>

#include "common/guards.hpp"
#include "common/process.hpp"
#include "file_manager/change.hpp"
#include "file_manager/preview.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/walk.hpp"

namespace kolva {
namespace {

// The family guard, then every text that names a file or a name checked
// for NUL bytes, which no path can hold: nothing runs on a refused text.
fw::Result<void> guarded(std::initializer_list<std::string_view> texts,
                         const std::vector<std::string>& list = {}) {
    FW_CHECK(require(kFileManagerGuard));
    for (auto text : texts) FW_CHECK(no_nul(text));
    for (const auto& text : list) FW_CHECK(no_nul(text));
    return {};
}

fw::Json path_object(const std::string& path) { return fw::Json::object({{"path", path}}); }
fw::Json done_count(std::uint64_t done) { return fw::Json::object({{"done", done}}); }

fw::Result<fw::Json> roots_command(fw::PageRequest&) {
    FW_CHECK(guarded({}));
    return files::roots_json(files::file_roots(std::getenv("HOME")));
}

// The commands that take one path and answer what the work made of it.
template <auto work, auto answer>
fw::Result<fw::Json> path_command(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(guarded({path}));
    FW_TRY(made, work(path));
    return answer(std::move(made));
}

fw::Result<fw::Json> search_command(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(root, args.get<std::string>("root"));
    FW_TRY(query, args.get<std::string>("query"));
    FW_TRY(limit, args.opt<std::uint64_t>("limit"));
    FW_CHECK(guarded({root, query}));
    return files::search_json(files::search(root, query, limit.value_or(files::kDefaultSearchLimit)));
}

fw::Result<fw::Json> rename_command(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(path, args.get<std::string>("path"));
    FW_TRY(name, args.get<std::string>("name"));
    FW_CHECK(guarded({path, name}));
    FW_TRY(renamed, files::rename_item(path, name));
    return path_object(renamed);
}

// fm_copy and fm_move read the same arguments.
template <auto transfer>
fw::Result<fw::Json> transfer_command(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(sources, args.get<std::vector<std::string>>("sources"));
    FW_TRY(dest, args.get<std::string>("dest"));
    FW_CHECK(guarded({dest}, sources));
    FW_TRY(done, transfer(sources, dest));
    return done_count(done);
}

fw::Result<fw::Json> trash_command(fw::PageRequest& request) {
    FW_TRY(paths, request.args().get<std::vector<std::string>>("paths"));
    FW_CHECK(guarded({}, paths));
    FW_CHECK(files::trash_paths(paths));
    return done_count(paths.size());
}

fw::Result<fw::Json> open_command(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(guarded({path}));
    FW_CHECK(files::open_with_desktop(path));
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"fm_roots", Runs::Main, roots_command},
    {"fm_list", Runs::Main, path_command<files::list_folder, files::listing_json>},
    {"fm_search", Runs::Main, search_command},
    {"fm_props", Runs::Main, path_command<files::properties, files::properties_json>},
    {"fm_preview", Runs::Main, path_command<files::preview, files::preview_json>},
    {"fm_new_file", Runs::Main, path_command<files::new_file, path_object>},
    {"fm_mkdir", Runs::Main, path_command<files::make_folder, path_object>},
    {"fm_rename", Runs::Main, rename_command},
    {"fm_copy", Runs::Main, transfer_command<files::copy_items>},
    {"fm_move", Runs::Main, transfer_command<files::move_items>},
    {"fm_trash", Runs::Main, trash_command},
    {"fm_open", Runs::Main, open_command},
};

}  // namespace

namespace file_manager {

// The family has no shared state.
const Family& family() {
    static constexpr Family family{"file_manager", kCommands};
    return family;
}

}  // namespace file_manager

}  // namespace kolva
