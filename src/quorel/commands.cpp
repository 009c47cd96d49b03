// The installer bridge's page commands over the work in download.cpp and
// programs.cpp. The bridge has no family guard; the permission tables decide
// which pages reach it.
#include "quorel/family.hpp"
#include "quorel/quorel.hpp"

namespace kolva::quorel {
namespace {

// A package install waits for the package manager and its authorisation
// dialog without a time-out; the list of installed programs must not wait
// behind it, so each has threads of its own.
constexpr fw::JobKind kInstallJobs{"package install", 4};
constexpr fw::JobKind kProgramListJobs{"installed programs", 2};

fw::Result<fw::Json> kolva_quorel_begin(fw::PageRequest& request) {
    FW_TRY(slot, state_of<DownloadSlot>(request, "slot"));
    auto args = request.args();
    FW_TRY(filename, args.get<std::string>("filename"));
    FW_TRY(total, args.opt<std::uint64_t>("total"));
    FW_TRY(path, begin_download(*slot, filename, total));
    return fw::Json(path);
}

fw::Result<fw::Json> kolva_quorel_chunk(fw::PageRequest& request) {
    FW_TRY(slot, state_of<DownloadSlot>(request, "slot"));
    FW_TRY(data, request.args().text("data"));  // read in place: a piece can be megabytes
    FW_TRY(received, append_download(*slot, data));
    return fw::Json(received);
}

fw::Result<fw::Json> kolva_quorel_cancel(fw::PageRequest& request) {
    FW_TRY(slot, state_of<DownloadSlot>(request, "slot"));
    return null_answer(cancel_download(*slot));
}

fw::Result<Reply> kolva_quorel_install(fw::PageRequest& request) {
    FW_TRY(slot, state_of<DownloadSlot>(request, "slot"));
    FW_TRY(kind, request.args().opt<std::string>("kind"));
    FW_TRY(install, take_for_install(slot, kind.value_or("")));
    return Blocking{kInstallJobs, [install] { return install.run(); },
                    [install](fw::Result<fw::Json> installed) { return install.finish(std::move(installed)); }};
}

fw::Result<Reply> kolva_quorel_installed(fw::PageRequest&) {
    return Blocking{kProgramListJobs, [] { return fw::Result<fw::Json>(list_job(home_folder())); }};
}

fw::Result<fw::Json> kolva_quorel_launch(fw::PageRequest& request) {
    FW_TRY(path, request.args().get<std::string>("path"));
    return null_answer(launch_program(path));
}

constexpr Command kCommands[] = {
    {"kolva_quorel_begin", Runs::Main, kolva_quorel_begin},
    {"kolva_quorel_cancel", Runs::Main, kolva_quorel_cancel},
    {"kolva_quorel_chunk", Runs::Main, kolva_quorel_chunk},
    {"kolva_quorel_install", Runs::Task, kolva_quorel_install},
    {"kolva_quorel_installed", Runs::Task, kolva_quorel_installed},
    {"kolva_quorel_launch", Runs::Main, kolva_quorel_launch},
};

void manage(fw::App app) { app.manage(std::make_shared<DownloadSlot>()); }

}  // namespace

const Family& family() {
    static constexpr Family family{"quorel", kCommands, manage};
    return family;
}

}  // namespace kolva::quorel
