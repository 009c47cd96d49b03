/*
 * Puts both the first page's hand-off and the main window's sign-out checks behind the shared
 * sign-in switch.
 */
#include "signin/shell.hpp"

#include <thread>

#include "signin/signin.hpp"
#include "signin/startup.hpp"
#include "signin/watcher.hpp"

namespace kolva::signin {

std::string first_page_address(const std::string& start_url) {
    if (shared_signin_enabled()) return startup_handoff(start_url);
    signin_log("start: off");
    return start_url;
}

void watch_main_window(const fw::Window& window, const std::string& start_url) {
    if (!shared_signin_enabled()) return;
    (void)window.on_window_event(recheck_signin_on_focus(window, start_url));
    // std::thread copies the window and the address, so the detached watcher can outlive this
    // call.
    std::thread(signout_watcher, window, start_url).detach();
}

}  // namespace kolva::signin
