/*
 * Converts between wine's two names for a path: WindowsPath maps a leading-slash Unix path onto
 * drive Z: with backslashes, and UnixName looks up wine's own converter in kernel32 at run time.
 */
#include "tests/support/wine_path.h"

#include <windows.h>

#include "host/code_page.h"

namespace ntagent::support {

std::string WindowsPath(const std::string& path) {
  // Relative and drive paths are returned as given; "/tmp/a" becomes "Z:\tmp\a".
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string UnixName(const std::string& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::string();
  const std::wstring wide = host::WideFromAnsi(path);
  char* name = convert(wide.c_str());
  if (name == nullptr) return std::string();
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

}  // namespace ntagent::support
