#pragma once

#include <cstdint>

namespace kolva::signin {

// Wall-clock Unix time in milliseconds, rounded down; 0 before 1970.
std::int64_t now_ms();

}  // namespace kolva::signin
