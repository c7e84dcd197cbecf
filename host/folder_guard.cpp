#include "host/folder_guard.h"

#include <algorithm>
#include <cstdio>

#include "host/command_text.h"

namespace ntagent::host {

namespace {

constexpr std::size_t kMaxHexDigits = 8;   // a 32-bit value
constexpr std::size_t kMaxDecDigits = 10;  // a 32-bit value
constexpr int kDecimalBase = 10;

std::string Hex(std::uint32_t value) {
  char text[kMaxHexDigits + 1];
  (void)std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

// A number as the guard's starter writes it: decimal digits, no sign, no
// leading zero, not 0, within 32 bits. Advances `at` past it.
bool TakeDecimal(const std::string& text, std::size_t* at, std::uint32_t* value) {
  const std::size_t start = *at;
  std::uint64_t number = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < kMaxDecDigits) {
    number = number * kDecimalBase + static_cast<std::uint64_t>(text[*at] - '0');
    ++*at;
  }
  if (*at == start || text[start] == '0' || number > UINT32_MAX) return false;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

// One of JobFolderName's hexadecimal parts: 1 to 8 lower-case digits, no
// leading zero but for 0 itself.
bool IsHexPart(const std::string& part) {
  if (part.empty() || part.size() > kMaxHexDigits || (part.size() > 1 && part[0] == '0'))
    return false;
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `name` is one JobFolderName gives for kJobFolderPrefix and `owner`.
bool IsOwnersJobFolderName(const std::string& name, std::uint32_t owner) {
  const std::string head = kJobFolderPrefix + Hex(owner) + "-";
  if (name.compare(0, head.size(), head) != 0) return false;
  const std::string rest = name.substr(head.size());
  const std::size_t dash = rest.find('-');
  return dash != std::string::npos && IsHexPart(rest.substr(0, dash)) &&
         IsHexPart(rest.substr(dash + 1));
}

}  // namespace

std::string JobFolderName(const std::string& prefix, std::uint32_t pid, std::uint32_t tick,
                          std::uint32_t counter) {
  return prefix + Hex(pid) + "-" + Hex(tick) + "-" + Hex(counter);
}

std::string GuardArguments(const GuardRequest& request) {
  return std::string(kGuardWord) + " " + std::to_string(request.owner) + " " +
         std::to_string(request.agent) + " " + QuoteAlways(request.folder);
}

bool ParseGuardCommandLine(const std::string& commandLine, const std::string& tempFolder,
                           GuardRequest* request) {
  if (tempFolder.empty() || tempFolder.back() != '\\') return false;
  // The program's own word, as the C runtime finds its end.
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    at = commandLine.find('"', 1);
    if (at == std::string::npos) return false;
    ++at;
  } else {
    at = commandLine.find_first_of(" \t");
    if (at == std::string::npos) return false;
  }
  const std::string tail = commandLine.substr(at);
  const std::string word = std::string(" ") + kGuardWord + " ";
  if (tail.compare(0, word.size(), word) != 0) return false;
  GuardRequest parsed;
  std::size_t p = word.size();
  if (!TakeDecimal(tail, &p, &parsed.owner) || p >= tail.size() || tail[p] != ' ') return false;
  ++p;
  if (!TakeDecimal(tail, &p, &parsed.agent) || p >= tail.size() || tail[p] != ' ') return false;
  ++p;
  // "TEMP\NAME\\": the backslash before the closing quote is doubled.
  const std::string open = "\"" + tempFolder;
  const std::string close = "\\\\\"";
  if (tail.compare(p, open.size(), open) != 0 || tail.size() < p + open.size() + close.size() ||
      tail.compare(tail.size() - close.size(), close.size(), close) != 0) {
    return false;
  }
  const std::size_t nameAt = p + open.size();
  const std::string name = tail.substr(nameAt, tail.size() - close.size() - nameAt);
  if (!IsOwnersJobFolderName(name, parsed.owner)) return false;
  parsed.folder = tempFolder + name + "\\";
  // Nothing more and nothing less than the starter writes.
  if (" " + GuardArguments(parsed) != tail) return false;
  *request = parsed;
  return true;
}

}  // namespace ntagent::host
