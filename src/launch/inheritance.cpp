#include "launch/inheritance.h"

#include <cstddef>
#include <cstring>

#include "launch/image_width.h"
#include "launch/inheritance_block.h"
#include "platform/nt.h"
#include "rt/file_slots.h"
#include "rt/little_endian.h"

namespace {

namespace block = inheritance_block;

constexpr int kStandardSlots = 3;
constexpr nt::u32 kStdSelectors[kStandardSlots] = {nt::kStdInputHandle, nt::kStdOutputHandle,
                                                   nt::kStdErrorHandle};

void WriteU32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A file that is no image runs, if at all, through the system's interpreter
// (a batch file), which has the agent's own width.
constexpr BlockLayout kOwnLayout =
    nt::kProcessBits == 64 ? BlockLayout::kHandles64 : BlockLayout::kHandles32;

// Slots as the parent described them.
void TakeInheritedSlots(const nt::StartupInfo& info) {
  if (info.lpReserved2 == nullptr || info.cbReserved2 < block::kCountSize) return;
  std::uint32_t described = rt::ReadU32(info.lpReserved2);
  const bool wide = block::IsWide(described, info.cbReserved2);
  // A block shorter than its own count is not one of ours: never read past it.
  if (!wide && described > (static_cast<std::uint32_t>(info.cbReserved2) - block::kCountSize) /
                               (1 + block::kNarrowHandleSize))
    return;
  const std::uint32_t handleSize = wide ? block::kWideHandleSize : block::kNarrowHandleSize;
  std::uint32_t count = described;
  if (count > static_cast<std::uint32_t>(rt::kSlotCount)) count = rt::kSlotCount;
  const std::uint8_t* flags = info.lpReserved2 + block::FlagOffset<std::size_t>(0);
  // The handles follow the flag bytes.
  const std::uint8_t* handles = flags + described;
  for (std::uint32_t i = 0; i < count; ++i) {
    rt::HandleSlot& slot = rt::SlotAt(static_cast<int>(i));
    slot.flags = flags[i];
    // Handles are 32-bit values on 64-bit Windows too: the low half is all.
    std::uint32_t raw = rt::ReadU32(handles + handleSize * i);
    slot.handle = raw == block::kClosedHandle ? nt::kInvalidHandle : static_cast<nt::Handle>(raw);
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
  const int handleSize = static_cast<int>(
      layout == BlockLayout::kHandles64 ? block::kWideHandleSize : block::kNarrowHandleSize);
  auto size =
      static_cast<std::uint16_t>(static_cast<int>(block::kCountSize) + (1 + handleSize) * count);
  auto* bytes = static_cast<std::uint8_t*>(nt::HeapAlloc(size));
  if (bytes == nullptr) return nullptr;
  std::memset(bytes, 0, size);
  WriteU32(bytes, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const rt::HandleSlot& slot = rt::SlotAt(i);
    bytes[block::FlagOffset(i)] = slot.flags;
    const auto handle = static_cast<std::uint32_t>(slot.handle);
    std::uint8_t* at = bytes + block::HandleOffset(count, handleSize, i);
    WriteU32(at, handle);
    // Sign-extended (the high half all ones for a negative handle), so a
    // closed slot's -1 stays all ones.
    if (handleSize == static_cast<int>(block::kWideHandleSize))
      WriteU32(at + 4, (handle & 0x80000000U) != 0 ? block::kClosedHandle : 0U);
  }
  *length = size;
  return bytes;
}
