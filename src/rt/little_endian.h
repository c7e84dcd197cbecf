// A little-endian 32-bit value in a byte buffer (image headers, the handle
// inheritance block), read byte by byte, so at any alignment.
#pragma once

#include <cstdint>

namespace rt {

inline std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         // The top byte of a little-endian 32-bit value.
         // NOLINTNEXTLINE(readability-magic-numbers)
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace rt
