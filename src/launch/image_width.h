// Telling a 64-bit program image from the rest by its headers.
#pragma once

// True when the file at `path` is a 64-bit Windows image (PE32+), whose C
// runtime reads 8-byte handles; false for anything else, including a file
// that cannot be opened or read. Leaves the error number alone.
bool IsPe32PlusImage(const char* path);
