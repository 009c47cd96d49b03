#include "signin/watcher.hpp"

namespace kolva::signin {

std::function<void(const fw::WindowEvent&)> recheck_signin_on_focus(fw::Window window, std::string start_url) {
    return [window = std::move(window), start_url = std::move(start_url)](const fw::WindowEvent& event) {
        if (event.kind == fw::WindowEvent::Kind::Focused && event.focused)
            (void)check_signed_out_elsewhere(window, start_url);
    };
}

void signout_watcher(fw::Window window, std::string start_url) { watch_for_signout(window, start_url); }

}  // namespace kolva::signin
