// Noticing a sign-out made elsewhere (another shell, the command line, this
// shell's other window): the signed-out marker has grown past the newest
// sign-out this process knows, so the main window drops its platform session
// and goes back to the panel's start address, where the page asks to sign in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fw/app.hpp"
#include "fw/url.hpp"
#include "kolva_signin/device.hpp"
#include "signin/signin.hpp"

namespace kolva::signin {

inline constexpr std::chrono::milliseconds kWatchPeriod{1500};

// Compares the marker in the sign-in directory with last_signed_out_at. A newer one
// (not this process's own sign-out) is taken as known by one caller, logged, and the view's website data is cleared (not waited for)
// before it is sent to `start_url`; the answer is whether the navigation was
// taken. Otherwise the answer is whether the view's address can still be read,
// that is whether the window is still there.
//
// `View` offers clear_all_browsing_data(), navigate(url) -> bool and
// url() -> Result<text>, as fw::Window does.
template <class View>
bool check_signed_out_elsewhere(const View& view, const std::string& start_url) {
    // The marker is read before the own-sign-out test: a marker this process
    // wrote is either still being accounted for, or already known.
    const std::int64_t marker = read_signed_out_at(signin_dir());
    if (!OwnSignout::running() && take_signout(marker)) {
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        view.clear_all_browsing_data();
        if (fw::parse_url(start_url)) return view.navigate(start_url);
    }
    return view.url().has_value();
}

// Sleeps 1.5 s, then checks; again and again until the check answers false.
template <class View>
void watch_for_signout(const View& view, const std::string& start_url) {
    do std::this_thread::sleep_for(kWatchPeriod);
    while (check_signed_out_elsewhere(view, start_url));
}

// The main window's event listener: runs the check when the window gains
// focus and ignores its answer; every other event does nothing.
std::function<void(const fw::WindowEvent&)> recheck_signin_on_focus(fw::Window window, std::string start_url);

// Body of the detached watcher thread: the check every 1.5 s, until the main
// window is gone or a navigation after a sign-out failed.
void signout_watcher(fw::Window window, std::string start_url);

}  // namespace kolva::signin
