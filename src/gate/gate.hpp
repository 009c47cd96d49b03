// The panel's own page reports that its first screen is up, and may show its
// window itself.
#pragma once

#include <atomic>

namespace kolva::gate {

// Set once the panel page has called kolva_app_ready; read by the splash.
extern std::atomic<bool> page_ready;

// Sets page_ready; it is never cleared.
void mark_page_ready();

}  // namespace kolva::gate
