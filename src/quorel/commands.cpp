// The installer bridge's page commands: thin bodies over the work in
// download.cpp and programs.cpp. The bridge has no family guard; the
// permission tables decide which pages reach it.
#include "quorel/family.hpp"
#include "quorel/quorel.hpp"

namespace kolva {
namespace {

fw::Result<fw::Json> begin_command(fw::PageRequest& request) {
    FW_TRY(slot, request.app.state<DownloadSlot>("slot", request.command));
    auto args = request.args();
    FW_TRY(filename, args.get<std::string>("filename"));
    FW_TRY(total, args.opt<std::uint64_t>("total"));
    FW_TRY(path, begin_download(*slot, filename, total));
    return fw::Json(path);
}

fw::Result<fw::Json> chunk_command(fw::PageRequest& request) {
    FW_TRY(slot, request.app.state<DownloadSlot>("slot", request.command));
    FW_TRY(data, request.args().text("data"));  // read in place: a piece can be megabytes
    FW_TRY(received, append_download(*slot, data));
    return fw::Json(received);
}

fw::Result<fw::Json> cancel_command(fw::PageRequest& request) {
    FW_TRY(slot, request.app.state<DownloadSlot>("slot", request.command));
    FW_CHECK(cancel_download(*slot));
    return fw::Json(nullptr);
}

fw::Result<Reply> install_command(fw::PageRequest& request) {
    FW_TRY(slot, request.app.state<DownloadSlot>("slot", request.command));
    FW_TRY(kind, request.args().opt<std::string>("kind"));
    FW_TRY(taken, take_download(*slot));
    auto install = [taken, kind = kind.value_or("")] { return quorel_install_job(taken, kind, home_folder()); };
    return Blocking{install, [slot, taken](fw::Result<fw::Json> installed) {
                        if (!installed) note_failed_install(*slot, taken);
                        return installed;
                    }};
}

fw::Result<Reply> installed_command(fw::PageRequest&) {
    return Blocking{[] { return fw::Result<fw::Json>(quorel_list_job(home_folder())); }};
}

fw::Result<fw::Json> launch_command(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    FW_CHECK(quorel_launch(path));
    return fw::Json(nullptr);
}

constexpr Command kCommands[] = {
    {"kolva_quorel_begin", Runs::Main, begin_command},
    {"kolva_quorel_cancel", Runs::Main, cancel_command},
    {"kolva_quorel_chunk", Runs::Main, chunk_command},
    {"kolva_quorel_install", Runs::Task, install_command},
    {"kolva_quorel_installed", Runs::Task, installed_command},
    {"kolva_quorel_launch", Runs::Main, launch_command},
};

}  // namespace

namespace quorel {

const Family& family() {
    static constexpr Family family{"quorel", kCommands,
                                   [](fw::App app) { app.manage(std::make_shared<DownloadSlot>()); }};
    return family;
}

}  // namespace quorel

}  // namespace kolva
