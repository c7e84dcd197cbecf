// Describing the agent's file slots to the programs it starts.
#pragma once

#include <cstdint>

// How a block carries its handles: 4 bytes each for 32-bit programs, 8 bytes
// each (sign-extended) for 64-bit ones, whose runtime reads them as such.
enum class BlockLayout : std::uint8_t { kHandles32, kHandles64 };

// Fills the handle slot table at start-up: slots described by the block in
// the agent's own start-up information, then the three standard slots.
void FillHandleSlots();

// The layout the image at `path` reads: kHandles64 for a 64-bit Windows
// image, kHandles32 for a 32-bit one, and the agent's own for anything else
// (a batch file, a file that cannot be read). Leaves the error number alone.
BlockLayout BlockLayoutFor(const char* path);

// The handle-inheritance block for the current slot table in `layout` (heap,
// released with nt::HeapFree) and its length; nullptr when it cannot be taken.
std::uint8_t* BuildInheritanceBlock(BlockLayout layout, std::uint16_t* length);
