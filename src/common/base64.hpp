// Decoding the base64 pieces that pages send for chunked uploads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fw/result.hpp"

namespace kolva {

// The standard alphabet; tab, line feed, carriage return and space are
// skipped, the first "=" ends the input and leftover bits are dropped, so
// padding need not be complete. Any other byte fails with "bad base64".
fw::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace kolva
