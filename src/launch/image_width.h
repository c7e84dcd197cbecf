// Telling a program's width from its image headers.
#pragma once

#include <cstdint>

enum class ImageWidth : std::uint8_t {
  kUnknown,  // no Windows image, or a file that cannot be opened or read
  k32,       // PE32
  k64,       // PE32+, whose C runtime reads 8-byte handles
};

// The width of the image at `path`. Leaves the error number alone.
ImageWidth ImageWidthOf(const char* path);
