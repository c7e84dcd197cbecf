// A program that breaks what check-pe.sh checks: a section both writable and
// executable here, an import from a DLL that is no part of Windows, and, from
// its link options, no ASLR, no DEP and a link time stamp. It has no
// resources and installs SEH handlers through the C runtime.
__asm__(".section .wxcode,\"wx\"\n\t.byte 0xc3\n\t.text");

extern "C" __declspec(dllimport) int ForeignValue();

int main() {
  return ForeignValue();
}
