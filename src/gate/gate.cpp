#include "gate/gate.hpp"

namespace kolva::gate {

std::atomic<bool> page_ready{false};

void mark_page_ready() { page_ready.exchange(true); }

}  // namespace kolva::gate
