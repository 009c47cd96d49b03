// Self-update's page commands over the work in update.cpp. They check nothing
// about the calling page: the permission tables decide who may update.
#include "update/family.hpp"
#include "update/update.hpp"

namespace kolva::update {
namespace {

constexpr std::string_view kProgressEvent = "kolva://update-progress";

fw::Result<fw::Json> kolva_update_begin(fw::PageRequest& request) {
    FW_TRY(slot, state_of<UpdateSlot>(request, "slot"));
    auto args = request.args();
    FW_TRY(filename, args.get<std::string>("filename"));
    FW_TRY(total, args.opt<std::uint64_t>("total"));
    FW_TRY(path, begin_update(*slot, filename, total));
    return fw::Json(path);
}

fw::Result<fw::Json> kolva_update_chunk(fw::PageRequest& request) {
    fw::App app = request.app;
    FW_TRY(slot, state_of<UpdateSlot>(request, "slot"));
    FW_TRY(data, request.args().text("data"));  // read in place: a piece can be megabytes
    // The page's progress events; one that cannot be emitted does not fail the piece.
    FW_TRY(received, chunk_update(*slot, data, [&app](const UpdateProgress& progress) {
        (void)app.emit_ordered(kProgressEvent, progress.json());
    }));
    return fw::Json(received);
}

fw::Result<fw::Json> kolva_update_install(fw::PageRequest& request) {
    fw::App app = request.app;
    FW_TRY(slot, state_of<UpdateSlot>(request, "slot"));
    return null_answer(install_update(
        *slot, [&app](int status, std::chrono::milliseconds after) { app.exit(status, after); }));
}

constexpr Command kCommands[] = {
    {"kolva_update_begin", Runs::Main, kolva_update_begin},
    {"kolva_update_chunk", Runs::Main, kolva_update_chunk},
    {"kolva_update_install", Runs::Main, kolva_update_install},
};

void manage(fw::App app) { app.manage(std::make_shared<UpdateSlot>()); }

}  // namespace

const Family& family() {
    static constexpr Family family{"update", kCommands, manage};
    return family;
}

}  // namespace kolva::update
