#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fw {

// Z85 (ZeroMQ RFC 32): every 4 bytes, big-endian, become 5 characters.
// The input length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace fw
