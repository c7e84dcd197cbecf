/*
 * Converts wide (UTF-16) text to and from the system's ANSI code page or UTF-8 through the Windows
 * conversion calls, each sizing its output with a first call and filling it with a second.
 * AnsiFromWide checks its result by converting back through WideFromAnsi, and Utf8FromWide hands
 * the work to the portable Utf8FromUtf16.
 */
#include <windows.h>

#include "host/code_page.h"

namespace ntagent::host {

bool AnsiFromWide(const std::wstring& wide, std::string* ansi) {
  ansi->clear();
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS stops a character from becoming a look-alike byte, so usedDefault reports
  // the loss instead of the text changing silently.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                    nullptr, &usedDefault);
  if (n <= 0) return false;
  ansi->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi->data(), n, nullptr,
                      &usedDefault);
  // A character that converts but does not come back is not held either.
  return usedDefault == FALSE && WideFromAnsi(*ansi) == wide;
}

std::wstring WideFromAnsi(const std::string& ansi) {
  std::wstring wide;
  if (ansi.empty()) return wide;
  const int size = static_cast<int>(ansi.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), n);
  return wide;
}

bool Utf8FromWide(const std::wstring& wide, std::string* utf8) {
  // wchar_t is a UTF-16 unit on Windows.
  const std::u16string units(wide.begin(), wide.end());
  std::size_t bad = 0;
  if (Utf8FromUtf16(units, utf8, &bad)) return true;
  (void)Utf8FromUtf16(units.substr(0, bad), utf8, &bad);
  return false;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide;
  if (utf8.empty()) return wide;
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

}  // namespace ntagent::host
