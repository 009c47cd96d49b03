// The five sign-in page commands: the page hands its session to the shell
// (mint, share), signs out everywhere (forget, forget_here) or asks whether a
// shared record exists (state).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/family.hpp"
#include "fw/app.hpp"
#include "kolva/config.hpp"
#include "kolva_signin/signout.hpp"
#include "signin/signin.hpp"

namespace kolva::signin {

// What a job answers: a boolean, or the error whose word reaches the page.
using JobResult = std::expected<bool, SigninError>;

// With the access token trimmed (empty: "bad-token"), under the device lock:
// mints a ticket, redeems it and stores the session's refresh token as the
// shared record. Logs "mint: ..." with the outcome.
JobResult signin_mint_job(std::string_view access, SigninContext& context);

// The same for a ticket the page already has (empty: "bad-ticket"), without
// minting. Logs "adopt: ...".
JobResult signin_adopt_job(std::string_view ticket, SigninContext& context);

// Signs out everywhere; true when a valid record existed. Logs "forget: ...".
JobResult signin_forget_job(SigninContext& context);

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

fw::Result<Reply> forget_command(fw::PageRequest& request);
fw::Result<Reply> forget_here_command(fw::PageRequest& request);
fw::Result<Reply> mint_command(fw::PageRequest& request);
fw::Result<Reply> share_command(fw::PageRequest& request);
fw::Result<fw::Json> state_command(fw::PageRequest& request);

}  // namespace kolva::signin

namespace kolva {


}  // namespace kolva
