// The four remote-desktop page commands. Each is a task: the guard runs in
// the task, and the work, which waits for outside programs (the engine, an
// authorisation dialog, the service manager), runs on blocking threads of
// its own.
#include "common/guards.hpp"
#include "remote/family.hpp"
#include "remote/remote.hpp"

namespace kolva::remote {
namespace {

constexpr fw::JobKind kRemoteJobs{"remote desktop", 4};

fw::Result<Reply> kolva_rd_info(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{kRemoteJobs, [] { return remote_info(installed_candidates()); }};
}

fw::Result<Reply> kolva_rd_new_password(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{kRemoteJobs, [] { return null_answer(new_remote_password(installed_candidates())); }};
}

fw::Result<Reply> kolva_rd_set_password(fw::PageRequest& request) {
    FW_TRY(password, request.args().get<std::string>("password"));
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{kRemoteJobs,
                    [password] { return null_answer(set_remote_password(password, installed_candidates())); }};
}

fw::Result<Reply> kolva_rd_start(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{kRemoteJobs, [] { return null_answer(start_remote_service()); }};
}

constexpr Command kCommands[] = {
    {"kolva_rd_info", Runs::Task, kolva_rd_info},
    {"kolva_rd_new_password", Runs::Task, kolva_rd_new_password},
    {"kolva_rd_set_password", Runs::Task, kolva_rd_set_password},
    {"kolva_rd_start", Runs::Task, kolva_rd_start},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"remote", kCommands};
    return family;
}

}  // namespace kolva::remote
