// The four remote-desktop page commands. Each is a task: the guard runs in
// the task, and the work, which waits for outside programs (the engine, an
// authorisation dialog, the service manager), runs on the blocking pool.
#include "remote/family.hpp"
#include "common/guards.hpp"
#include "remote/remote.hpp"

namespace kolva::remote {
namespace {

fw::Result<fw::Json> null_of(const fw::Result<void>& done) {
    if (!done) return fw::fail(done.error());
    return fw::Json(nullptr);
}

fw::Result<Reply> start_command(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{[] { return null_of(start_remote_service()); }};
}

fw::Result<Reply> set_password_command(fw::PageRequest& request) {
    FW_TRY(password, request.args().get<std::string>("password"));
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{
        [password] { return null_of(set_remote_password(password, installed_candidates())); }};
}

fw::Result<Reply> new_password_command(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{[] { return null_of(new_remote_password(installed_candidates())); }};
}

fw::Result<Reply> info_command(fw::PageRequest&) {
    FW_CHECK(require(kRemoteDesktopGuard));
    return Blocking{[] { return remote_info(installed_candidates()); }};
}

}  // namespace
}  // namespace kolva::remote

namespace kolva {

namespace remote {

const Family& family() {
    static constexpr Command rows[] = {
        {"kolva_rd_info", Runs::Task, remote::info_command},
        {"kolva_rd_new_password", Runs::Task, remote::new_password_command},
        {"kolva_rd_set_password", Runs::Task, remote::set_password_command},
        {"kolva_rd_start", Runs::Task, remote::start_command},
    };
    static constexpr Family family{"remote", rows};
    return family;
}

}  // namespace remote

}  // namespace kolva
