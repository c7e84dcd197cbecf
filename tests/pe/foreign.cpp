// A DLL that is no part of Windows, for pe_broken to import from.
extern "C" __declspec(dllexport) int ForeignValue() {
  return 0;
}
