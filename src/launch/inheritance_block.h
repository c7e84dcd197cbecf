// The handle-inheritance block's layout: how a parent describes its open
// files to a program it starts, in the reserved bytes of the start-up
// information. A 4-byte slot count c, then c flag bytes, then c handles,
// 4 bytes each, or 8 bytes each (sign-extended) as a 64-bit parent's runtime
// passes them. Constants and arithmetic only, so the agent, the tests and
// their fixtures all read and write blocks by this one layout.
#pragma once

#include <cstdint>

namespace inheritance_block {

inline constexpr std::uint32_t kCountSize = 4;
inline constexpr std::uint32_t kNarrowHandleSize = 4;
inline constexpr std::uint32_t kWideHandleSize = 8;
// The handle of a closed slot: all ones, in either width.
inline constexpr std::uint32_t kClosedHandle = 0xFFFFFFFFU;

// The size of a block of `count` slots whose handles are `handleSize` bytes.
template <class T>
constexpr T Size(T count, T handleSize) {
  return static_cast<T>(static_cast<T>(kCountSize) + (1 + handleSize) * count);
}

// Where slot `slot`'s flag byte is.
template <class T>
constexpr T FlagOffset(T slot) {
  return static_cast<T>(static_cast<T>(kCountSize) + slot);
}

// Where slot `slot`'s handle is, in a block of `count` slots whose handles
// are `handleSize` bytes.
template <class T>
constexpr T HandleOffset(T count, T handleSize, T slot) {
  return static_cast<T>(static_cast<T>(kCountSize) + count + handleSize * slot);
}

// Whether a block of `length` bytes that says it holds `count` slots has
// 8-byte handles: 4 + 9c bytes for at least one slot. Every other block is
// read with 4-byte handles. (In 64 bits, so no count wraps round to a length.)
template <class Length>
constexpr bool IsWide(std::uint32_t count, Length length) {
  return count >= 1 &&
         kCountSize + (1 + kWideHandleSize) * static_cast<std::uint64_t>(count) == length;
}

// Whether a block of `length` bytes holds `count` slots with 4-byte handles.
template <class Length>
constexpr bool IsNarrow(std::uint32_t count, Length length) {
  return kCountSize + (1 + kNarrowHandleSize) * static_cast<std::uint64_t>(count) == length;
}

}  // namespace inheritance_block
