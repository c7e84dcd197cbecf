/*
 * Builds the heap command line for a started program: the program text, quoted when asked and it
 * holds a blank or tab, then the other arguments joined with blanks.
 */
#include <cstring>

#include "launch/launch.h"
#include "platform/nt.h"
#include "rt/error_number.h"

namespace {

constexpr std::size_t kCommandLineLimit = 32767;

bool NeedsQuotes(const LaunchRequest& request) {
  return request.quoteProgram && std::strpbrk(request.args[0], " \t") != nullptr;
}

char* Append(char* end, const char* text) {
  std::size_t length = std::strlen(text);
  std::memcpy(end, text, length);
  return end + length;
}

}  // namespace

char* BuildCommandLine(const LaunchRequest& request) {
  const bool quoted = NeedsQuotes(request);
  // Quote bytes plus each argument's length and one byte for its blank or terminator: "a b" and
  // "x", quoted, allocate 4 + 4 + 2 = 10.
  std::size_t size = quoted ? 4 : 2;
  for (int i = 0; i < request.argCount; ++i) size += std::strlen(request.args[i]) + 1;
  if (size >= kCommandLineLimit) {
    rt::SetErrorNumber(rt::kErrTooBig);
    return nullptr;
  }
  auto* text = static_cast<char*>(nt::HeapAlloc(size));
  if (text == nullptr) {
    rt::SetErrorNumber(rt::kErrNoMemory);
    return nullptr;
  }
  char* end = text;
  if (quoted) *end++ = '"';
  end = Append(end, request.args[0]);
  if (quoted) *end++ = '"';
  // The remaining arguments joined with blanks; left out when that is empty.
  const int count = request.argCount;
  // Two arguments whose second is empty give no trailing blank; with more than two, empty ones
  // still add blanks.
  bool anyRest = count > 2 || (count == 2 && request.args[1][0] != '\0');
  for (int i = 1; anyRest && i < count; ++i) {
    *end++ = ' ';
    end = Append(end, request.args[i]);
  }
  *end = '\0';
  return text;
}
