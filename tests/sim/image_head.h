// The first bytes of a Windows image, for tests that give a program on the
// simulated machine a width: "MZ", the PE headers' offset at 0x3C, "PE\0\0"
// there and the optional header's magic 24 bytes further in. The agent's
// sniff (launch/image_width.cpp) and the simulated NT's own reading of a
// started image both read these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint16_t kMagicPe32 = 0x10B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
// "PE\0\0", the 20-byte file header and the magic.
inline constexpr std::size_t kPeHeadSize = 26;

// `size` bytes (0: up to the end of the headers) with the PE headers at
// `peAt`; headers that would not fit in `size` are left out.
inline std::string ImageHead(std::uint16_t magic, std::uint32_t peAt = 0x80, std::size_t size = 0) {
  if (size == 0) size = peAt + kPeHeadSize;
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (std::size_t i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>(peAt >> (8 * i));
  if (peAt + kPeHeadSize <= size) {
    bytes.replace(peAt, 4, std::string("PE\0\0", 4));
    bytes[peAt + 24] = static_cast<char>(magic & 0xFF);
    bytes[peAt + 25] = static_cast<char>(magic >> 8);
  }
  return bytes;
}

}  // namespace sim
