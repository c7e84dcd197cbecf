/*
 * Tells a 32-bit from a 64-bit Windows image by its headers: the file is opened for reading, its
 * DOS header checked for "MZ", and the optional header's magic read from the PE header the DOS
 * header points to. Any open, read or format failure gives kUnknown.
 */
#include "launch/image_width.h"

#include <cstdint>
#include <cstring>

#include "platform/nt.h"
#include "rt/little_endian.h"

namespace {

// The first read holds the headers of every ordinary image.
constexpr nt::u32 kHeadSize = 512;
constexpr nt::u32 kDosHeaderSize = 64;
constexpr nt::u32 kNewHeaderOffsetAt = 0x3C;
// "PE\0\0", the 20-byte file header, then the optional header's magic.
constexpr nt::u32 kPeHeadSize = 26;
constexpr nt::u32 kMagicAt = 24;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

bool ReadWhole(nt::Handle file, std::uint8_t* buffer, nt::u32 size) {
  nt::u32 got = 0;
  // A short read counts as a failure.
  return nt::ReadFile(file, buffer, size, &got) && got == size;
}

ImageWidth WidthOfHead(const std::uint8_t* pe) {
  if (std::memcmp(pe, "PE\0\0", 4) != 0) return ImageWidth::kUnknown;
  // The little-endian magic sits after the 4-byte signature and the 20-byte file header.
  const int magic = pe[kMagicAt] | (pe[kMagicAt + 1] << 8);
  if (magic == kMagicPe32Plus) return ImageWidth::k64;
  return magic == kMagicPe32 ? ImageWidth::k32 : ImageWidth::kUnknown;
}

ImageWidth WidthOfImage(nt::Handle file) {
  std::uint8_t head[kHeadSize];
  nt::u32 got = 0;
  if (!nt::ReadFile(file, head, kHeadSize, &got) || got < kDosHeaderSize)
    return ImageWidth::kUnknown;
  if (head[0] != 'M' || head[1] != 'Z') return ImageWidth::kUnknown;
  const std::uint32_t offset = rt::ReadU32(head + kNewHeaderOffsetAt);
  // Testing offset <= got first keeps got - offset from wrapping; with got 512 and offset 0x80,
  // 384 bytes remain, so the first read is used.
  if (offset <= got && got - offset >= kPeHeadSize) return WidthOfHead(head + offset);
  // Headers further in than the first read: one more, where they are.
  std::uint8_t pe[kPeHeadSize];
  if (!nt::SetFilePointer(file, offset) || !ReadWhole(file, pe, kPeHeadSize))
    return ImageWidth::kUnknown;
  return WidthOfHead(pe);
}

}  // namespace

ImageWidth ImageWidthOf(const char* path) {
  nt::Handle file = nt::CreateFileA(path, nt::kGenericRead, nt::kShareRead | nt::kShareWrite,
                                    nt::kOpenExisting, nt::kAttributeNormal);
  if (file == nt::kInvalidHandle) return ImageWidth::kUnknown;
  const ImageWidth width = WidthOfImage(file);
  (void)nt::CloseHandle(file);
  return width;
}
