// Texts in the record are in the code page of the agent that reads them, and
// it and the programs it starts read them byte for byte. For ntagent.exe and
// ntagent64.exe that is the ANSI code page: a host that holds UTF-8 converts
// its texts first and refuses what the code page cannot hold, instead of
// letting a character turn into '?'. On Windows the host converts to the
// system's code page (AnsiFromWide below); Cp1252FromUtf8 converts to code page
// 1252, the Western one, for hosts and tests that run elsewhere. For the
// UTF-8 agents (ntagent-utf8.exe, ntagent64-utf8.exe) the texts are UTF-8,
// which holds every character: a host with UTF-16 texts, as Windows gives
// them, refuses only an unpaired surrogate, half a character (Utf8FromUtf16).
#pragma once

#include <cstddef>
#include <string>

namespace ntagent::host {

// `utf8` in code page 1252; false, with the offset of the first character
// that has no 1252 byte (or of malformed UTF-8) in `bad`, when there is one.
bool Cp1252FromUtf8(const std::string& utf8, std::string* out, std::size_t* bad);

// `utf16` in UTF-8; false, with the index of the first unpaired surrogate in
// `bad`, when there is one (it has no UTF-8 form).
bool Utf8FromUtf16(const std::u16string& utf16, std::string* out, std::size_t* bad);

// On Windows (code_page_windows.cpp):
// `wide` in the system's ANSI code page; false when a character has no byte
// there (`ansi` then holds the plain conversion, with '?' for such characters).
bool AnsiFromWide(const std::wstring& wide, std::string* ansi);
// An ANSI text as UTF-16, for messages and JSON.
std::wstring WideFromAnsi(const std::string& ansi);
// `wide` in UTF-8, the UTF-8 agents' code page; false at an unpaired
// surrogate, which has no UTF-8 form (`utf8` then holds the text before it).
bool Utf8FromWide(const std::wstring& wide, std::string* utf8);
// A UTF-8 text as UTF-16.
std::wstring WideFromUtf8(const std::string& utf8);

}  // namespace ntagent::host
