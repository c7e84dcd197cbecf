#include "launch/inheritance.h"

#include <cstring>

#include "launch/image_width.h"
#include "platform/nt.h"
#include "rt/file_slots.h"

namespace {

constexpr int kStandardSlots = 3;
constexpr nt::u32 kStdSelectors[kStandardSlots] = {nt::kStdInputHandle, nt::kStdOutputHandle,
                                                   nt::kStdErrorHandle};

std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         // The top byte of a little-endian 32-bit value.
         // NOLINTNEXTLINE(readability-magic-numbers)
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteU32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A file that is no image runs, if at all, through the system's interpreter
// (a batch file), which has the agent's own width.
constexpr BlockLayout kOwnLayout =
    nt::kProcessBits == 64 ? BlockLayout::kHandles64 : BlockLayout::kHandles32;

// A parent whose runtime is 64-bit passes 8-byte handles: 4 + 9c bytes for c
// slots. Every other length is read with 4-byte handles.
bool IsWideBlock(std::uint32_t described, std::uint16_t length) {
  // The count, then a flag byte and an 8-byte handle per slot.
  // NOLINTNEXTLINE(readability-magic-numbers)
  return described >= 1 && 4 + 9 * static_cast<std::uint64_t>(described) == length;
}

// Slots as the parent described them.
void TakeInheritedSlots(const nt::StartupInfo& info) {
  if (info.lpReserved2 == nullptr || info.cbReserved2 < 4) return;
  std::uint32_t described = ReadU32(info.lpReserved2);
  const bool wide = IsWideBlock(described, info.cbReserved2);
  // A block shorter than its own count is not one of ours: never read past it.
  // A narrow slot: a flag byte and a 4-byte handle.
  // NOLINTNEXTLINE(readability-magic-numbers)
  if (!wide && described > (static_cast<std::uint32_t>(info.cbReserved2) - 4) / 5) return;
  const std::uint32_t handleSize = wide ? 8 : 4;
  std::uint32_t count = described;
  if (count > static_cast<std::uint32_t>(rt::kSlotCount)) count = rt::kSlotCount;
  const std::uint8_t* flags = info.lpReserved2 + 4;
  const std::uint8_t* handles = flags + described;
  for (std::uint32_t i = 0; i < count; ++i) {
    rt::HandleSlot& slot = rt::SlotAt(static_cast<int>(i));
    slot.flags = flags[i];
    // Handles are 32-bit values on 64-bit Windows too: the low half is all.
    std::uint32_t raw = ReadU32(handles + handleSize * i);
    // A closed slot in the block.
    // NOLINTNEXTLINE(readability-magic-numbers)
    slot.handle = raw == 0xFFFFFFFFU ? nt::kInvalidHandle : static_cast<nt::Handle>(raw);
  }
}

bool IsValidHandle(nt::Handle handle) {
  return handle != nt::kInvalidHandle && handle != 0;
}

void FillStandardSlot(int index) {
  rt::HandleSlot& slot = rt::SlotAt(index);
  if (slot.handle != nt::kInvalidHandle) {
    slot.flags = static_cast<std::uint8_t>(slot.flags | rt::kSlotText);
    return;
  }
  nt::Handle handle = nt::GetStdHandle(kStdSelectors[index]);
  if (!IsValidHandle(handle)) return;
  std::uint8_t flags = rt::kSlotOpen | rt::kSlotText;
  nt::u32 type = nt::GetFileType(handle);
  if (type == nt::kFileTypeChar) flags |= rt::kSlotCharDevice;
  if (type == nt::kFileTypePipe) flags |= rt::kSlotPipe;
  slot = rt::HandleSlot{flags, handle};
}

}  // namespace

BlockLayout BlockLayoutFor(const char* path) {
  switch (ImageWidthOf(path)) {
    case ImageWidth::k64:
      return BlockLayout::kHandles64;
    case ImageWidth::k32:
      return BlockLayout::kHandles32;
    case ImageWidth::kUnknown:
      break;
  }
  return kOwnLayout;
}

void FillHandleSlots() {
  rt::ResetHandleSlots();
  nt::StartupInfo info;
  nt::GetStartupInfoA(&info);
  TakeInheritedSlots(info);
  for (int i = 0; i < kStandardSlots; ++i) FillStandardSlot(i);
}

std::uint8_t* BuildInheritanceBlock(BlockLayout layout, std::uint16_t* length) {
  int count = rt::kSlotCount;
  while (count > 0 && rt::SlotAt(count - 1).flags == 0) --count;
  const int handleSize = layout == BlockLayout::kHandles64 ? 8 : 4;
  auto size = static_cast<std::uint16_t>(4 + (1 + handleSize) * count);
  auto* block = static_cast<std::uint8_t*>(nt::HeapAlloc(size));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  WriteU32(block, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const rt::HandleSlot& slot = rt::SlotAt(i);
    block[4 + i] = slot.flags;
    const auto handle = static_cast<std::uint32_t>(slot.handle);
    std::uint8_t* at = block + 4 + count + handleSize * i;
    WriteU32(at, handle);
    // Sign-extended, so a closed slot's -1 stays all ones.
    // The high half of a sign-extended handle.
    // NOLINTNEXTLINE(readability-magic-numbers)
    if (handleSize == 8) WriteU32(at + 4, (handle & 0x80000000U) != 0 ? 0xFFFFFFFFU : 0U);
  }
  *length = size;
  return block;
}
