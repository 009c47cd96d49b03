// The file manager's page commands: arguments, the guard with its NUL test,
// then the work.
#include "file_manager/family.hpp"

#include <cstdlib>
#include <initializer_list>

#include "common/guards.hpp"
#include "common/process.hpp"
#include "file_manager/change.hpp"
#include "file_manager/entry.hpp"
#include "file_manager/preview.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/walk.hpp"

namespace kolva::file_manager {
namespace {

// The family guard, then every text that names a file or a name checked
// for NUL bytes, which no path can hold: nothing runs on a refused text.
fw::Result<void> require_paths(std::initializer_list<std::string_view> texts,
                               const std::vector<std::string>& list = {}) {
    FW_CHECK(require(kFileManagerGuard));
    for (auto text : texts) FW_CHECK(no_nul(text));
    for (const auto& text : list) FW_CHECK(no_nul(text));
    return {};
}

fw::Result<fw::Json> fm_copy(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(sources, args.get<std::vector<std::string>>("sources"));
    FW_TRY(dest, args.get<std::string>("dest"));
    FW_CHECK(require_paths({dest}, sources));
    return copy_items(sources, dest);
}

fw::Result<fw::Json> fm_list(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return listing_json(path);
}

fw::Result<fw::Json> fm_mkdir(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return make_folder(path);
}

fw::Result<fw::Json> fm_move(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(sources, args.get<std::vector<std::string>>("sources"));
    FW_TRY(dest, args.get<std::string>("dest"));
    FW_CHECK(require_paths({dest}, sources));
    return move_items(sources, dest);
}

fw::Result<fw::Json> fm_new_file(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return new_file(path);
}

fw::Result<fw::Json> fm_open(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return null_answer(open_with_desktop(path));
}

fw::Result<fw::Json> fm_preview(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return preview_json(path);
}

fw::Result<fw::Json> fm_props(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(require_paths({path}));
    return properties_json(path);
}

fw::Result<fw::Json> fm_rename(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(path, args.get<std::string>("path"));
    FW_TRY(name, args.get<std::string>("name"));
    FW_CHECK(require_paths({path, name}));
    return rename_item(path, name);
}

fw::Result<fw::Json> fm_roots(fw::PageRequest&) {
    FW_CHECK(require_paths({}));
    return roots_json(std::getenv("HOME"));
}

fw::Result<fw::Json> fm_search(fw::PageRequest& request) {
    auto args = request.args();
    FW_TRY(root, args.get<std::string>("root"));
    FW_TRY(query, args.get<std::string>("query"));
    FW_TRY(limit, args.opt<std::uint64_t>("limit"));
    FW_CHECK(require_paths({root, query}));
    return search_json(root, query, limit);
}

fw::Result<fw::Json> fm_trash(fw::PageRequest& request) {
    FW_TRY(paths, request.args().get<std::vector<std::string>>("paths"));
    FW_CHECK(require_paths({}, paths));
    return trash_paths(paths);
}

constexpr Command kCommands[] = {
    {"fm_copy", Runs::Main, fm_copy},
    {"fm_list", Runs::Main, fm_list},
    {"fm_mkdir", Runs::Main, fm_mkdir},
    {"fm_move", Runs::Main, fm_move},
    {"fm_new_file", Runs::Main, fm_new_file},
    {"fm_open", Runs::Main, fm_open},
    {"fm_preview", Runs::Main, fm_preview},
    {"fm_props", Runs::Main, fm_props},
    {"fm_rename", Runs::Main, fm_rename},
    {"fm_roots", Runs::Main, fm_roots},
    {"fm_search", Runs::Main, fm_search},
    {"fm_trash", Runs::Main, fm_trash},
};

}  // namespace

// The family has no shared state.
const Family& family() {
    static constexpr Family family{"file_manager", kCommands};
    return family;
}

}  // namespace kolva::file_manager
