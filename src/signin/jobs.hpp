// The work of the sign-in page commands: the jobs that turn the page's
// session into the shared record (mint, adopt) or sign out everywhere
// (forget), the state read, and what forget_here does to its own window.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "fw/result.hpp"
#include "kolva/config.hpp"
#include "kolva_signin/signout.hpp"
#include "signin/signin.hpp"

namespace kolva::signin {

// What a job answers: a boolean, or the error whose word reaches the page.
using JobResult = std::expected<bool, SigninError>;

// A job's steps on the context it is given.
using SigninJob = std::function<JobResult(SigninContext&)>;

// `job` as the sign-in threads run it, on a context of its own made there.
// The device lock's wait counts from `called`, the page's call: a job that
// has spent that long in the queue tries the lock once. The answer is the
// job's boolean or its error's word, and "worker" when the job throws. The
// sign-in directory is the one of this call.
std::function<fw::Result<fw::Json>()> signin_thread_job(SigninJob job, std::chrono::steady_clock::time_point called);

// With the access token trimmed (empty: "bad-token"), under the device lock:
// mints a ticket, redeems it and stores the session's refresh token as the
// shared record. Logs "mint: ..." with the outcome.
JobResult signin_mint_job(std::string_view access, SigninContext& context);

// The same for a ticket the page already has (empty: "bad-ticket"), without
// minting. Logs "adopt: ...".
JobResult signin_adopt_job(std::string_view ticket, SigninContext& context);

// Signs out everywhere; true when a valid record existed. Logs "forget: ...".
JobResult signin_forget_job(SigninContext& context);

// {"signed_in": ...}: true only for a valid stored record, read without the
// device lock; false with shared sign-in off and when the store fails.
fw::Json signin_state();

// What forget_here does after its sign-out (inside its OwnSignout), whatever
// the sign-out answered:
// takes the marker just written as known, so that this shell's own watcher
// leaves it alone, then wipes the calling view's website data and sends it to
// the built-in start address. `View` is as for check_signed_out_elsewhere.
template <class View>
void forget_here_after_steps(const View& view) {
    note_signout(read_signed_out_at(signin_dir()));
    signin_log("forget: this app clears its cookies now");
    view.clear_all_browsing_data();
    (void)view.navigate(std::string(config::kBuiltinStartAddress));
}

}  // namespace kolva::signin
