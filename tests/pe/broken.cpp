// A program that breaks what check-pe.sh checks: a section both writable and
// executable here, an import from a DLL that is no part of Windows, and, from
// its link options, no ASLR, no DEP and a link time stamp. It has no
// resources and installs exception handlers: SEH handlers through the C
// runtime on x86, and on x64 the handler its own C++ exception names in its
// unwind entry.
#include <stdexcept>

__asm__(".section .wxcode,\"wx\"\n\t.byte 0xc3\n\t.text");

extern "C" __declspec(dllimport) int ForeignValue();

int main() {
  try {
    if (ForeignValue() != 0) throw std::runtime_error("foreign value");
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}
