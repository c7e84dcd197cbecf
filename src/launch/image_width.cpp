#include "launch/image_width.h"

#include <cstdint>
#include <cstring>

#include "platform/nt.h"

namespace {

// The first read holds the headers of every ordinary image.
constexpr nt::u32 kHeadSize = 512;
constexpr nt::u32 kDosHeaderSize = 64;
constexpr nt::u32 kNewHeaderOffsetAt = 0x3C;
// "PE\0\0", the 20-byte file header, then the optional header's magic.
constexpr nt::u32 kPeHeadSize = 26;
constexpr nt::u32 kMagicAt = 24;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool ReadWhole(nt::Handle file, std::uint8_t* buffer, nt::u32 size) {
  nt::u32 got = 0;
  return nt::ReadFile(file, buffer, size, &got) && got == size;
}

bool IsPe32PlusHead(const std::uint8_t* pe) {
  return std::memcmp(pe, "PE\0\0", 4) == 0 &&
         (pe[kMagicAt] | (pe[kMagicAt + 1] << 8)) == kMagicPe32Plus;
}

bool IsPe32Plus(nt::Handle file) {
  std::uint8_t head[kHeadSize];
  nt::u32 got = 0;
  if (!nt::ReadFile(file, head, kHeadSize, &got) || got < kDosHeaderSize) return false;
  if (head[0] != 'M' || head[1] != 'Z') return false;
  const std::uint32_t offset = ReadU32(head + kNewHeaderOffsetAt);
  if (offset <= got && got - offset >= kPeHeadSize) return IsPe32PlusHead(head + offset);
  // Headers further in than the first read: one more, where they are.
  std::uint8_t pe[kPeHeadSize];
  return nt::SetFilePointer(file, offset) && ReadWhole(file, pe, kPeHeadSize) && IsPe32PlusHead(pe);
}

}  // namespace

bool IsPe32PlusImage(const char* path) {
  nt::Handle file = nt::CreateFileA(path, nt::kGenericRead, nt::kShareRead | nt::kShareWrite,
                                    nt::kOpenExisting, nt::kAttributeNormal);
  if (file == nt::kInvalidHandle) return false;
  const bool wide = IsPe32Plus(file);
  (void)nt::CloseHandle(file);
  return wide;
}
