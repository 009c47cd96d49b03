// The five sign-in page commands. The four that change the shared record are
// tasks whose jobs run on blocking threads of their own, each with a context
// of its own; the state is read on the main thread.
#include <functional>
#include <memory>

#include "common/own_page.hpp"
#include "signin/family.hpp"
#include "signin/jobs.hpp"

namespace kolva::signin {
namespace {

// Sign-in jobs wait for one another on the device lock: a few threads
// serve them, and the rest wait in a queue of their own.
constexpr fw::JobKind kSigninJobs{"sign-in", 4};

// What a command's answer goes through before it reaches the page.
using After = std::function<fw::Result<fw::Json>(fw::Result<fw::Json>)>;

// False at once with shared sign-in off; else the job on the sign-in
// threads. `after`, when given, has the last word in either case.
fw::Result<Reply> run_job(const fw::PageRequest& request, SigninJob job, After after = {}) {
    if (!shared_signin_enabled()) return after ? after(fw::Json(false)) : fw::Json(false);
    return Blocking{kSigninJobs, signin_thread_job(std::move(job), request.called), std::move(after)};
}

// The part both forget commands share.
fw::Result<Reply> spawn_forget_job(const fw::PageRequest& request, After after = {}) {
    return run_job(request, signin_forget_job, std::move(after));
}

fw::Result<Reply> kolva_signin_forget(fw::PageRequest& request) { return spawn_forget_job(request); }

fw::Result<Reply> kolva_signin_forget_here(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("no");
    // Whatever the sign-out answered, within one own sign-out from here on.
    return spawn_forget_job(
        request, [own = std::make_shared<OwnSignout>(), window = request.window](fw::Result<fw::Json> forgotten) {
            if (forgotten) forget_here_after_steps(window);
            return forgotten;
        });
}

fw::Result<Reply> kolva_signin_mint(fw::PageRequest& request) {
    FW_TRY(access, request.args().get<std::string>("access"));
    if (!is_own_main_page(request)) return fw::fail("no");
    return run_job(request, [access](SigninContext& context) { return signin_mint_job(access, context); });
}

fw::Result<Reply> kolva_signin_share(fw::PageRequest& request) {
    FW_TRY(ticket, request.args().get<std::string>("ticket"));
    if (!is_own_main_page(request)) return fw::fail("no");
    return run_job(request, [ticket](SigninContext& context) { return signin_adopt_job(ticket, context); });
}

fw::Result<fw::Json> kolva_signin_state(fw::PageRequest& request) {
    if (!is_own_main_page(request)) return fw::fail("no");
    return signin_state();
}

constexpr Command kCommands[] = {
    {"kolva_signin_forget", Runs::Task, kolva_signin_forget},
    {"kolva_signin_forget_here", Runs::Task, kolva_signin_forget_here},
    {"kolva_signin_mint", Runs::Task, kolva_signin_mint},
    {"kolva_signin_share", Runs::Task, kolva_signin_share},
    {"kolva_signin_state", Runs::Main, kolva_signin_state},
};

}  // namespace

const Family& family() {
    static constexpr Family family{"signin", kCommands};
    return family;
}

}  // namespace kolva::signin
