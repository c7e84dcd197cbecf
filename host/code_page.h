// Texts in the record are in the ANSI code page: the agent and the programs
// it starts read them byte for byte. A host that holds UTF-8 converts them
// first and refuses what the code page cannot hold, instead of letting a
// character turn into '?'. On Windows the host converts to the system's
// code page (AnsiFromWide below); Cp1252FromUtf8 converts to code page 1252,
// the Western one, for hosts and tests that run elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace ntagent::host {

// `utf8` in code page 1252; false, with the offset of the first character
// that has no 1252 byte (or of malformed UTF-8) in `bad`, when there is one.
bool Cp1252FromUtf8(const std::string& utf8, std::string* out, std::size_t* bad);

// On Windows (code_page_windows.cpp), the system's ANSI code page:
// `wide` in it; false when a character has no byte there (`ansi` then holds
// the plain conversion, with '?' for such characters).
bool AnsiFromWide(const std::wstring& wide, std::string* ansi);
// An ANSI text as UTF-16, for messages and JSON.
std::wstring WideFromAnsi(const std::string& ansi);

}  // namespace ntagent::host
