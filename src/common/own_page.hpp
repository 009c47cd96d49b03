#pragma once

#include "fw/app.hpp"

namespace kolva {

// The request comes from the window "main" and from a document at an https
// address on the built-in start host: the application's own page, which the
// gate, ready and sign-in commands serve. The address is the sending
// document's own, not the webview's, which already names the next page while
// the current one still runs.
bool is_own_main_page(const fw::PageRequest& request);

}  // namespace kolva
