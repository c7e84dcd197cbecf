// The scenario text format (see scenario.h) read into a Scenario.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/scenario_internal.h"

namespace agent_scenario {
namespace {

// Accepts an optional leading '-', then decimal digits or "0x"/"0X" and hex digits, at most 16
// digits after any prefix; anything else fails and leaves *value untouched. "0x" alone stays base
// 10 and fails on the 'x'. Example: "-0x1F" drops '-', switches to base 16, reads "1F" as 31 and
// stores -31. A lone "-" fails on the empty check.
bool ParseNumber(std::string_view text, std::int64_t* value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    result = result * base + digit;
  }
  // The accumulated value is masked before the sign is applied.
  auto magnitude = static_cast<std::int64_t>(result & 0x7FFFFFFFFFFFULL);
  *value = negative ? -magnitude : magnitude;
  return true;
}

// Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and 4294967296 becomes 0.
nt::u32 AsU32(std::int64_t value) {
  return static_cast<nt::u32>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFULL);
}

// Reads the same 32 bits as signed: "4294967295" gives -1.
std::int32_t AsI32(std::int64_t value) {
  return static_cast<std::int32_t>(AsU32(value));
}

// Reads two hex digits per byte; an odd trailing character is dropped, and empty text gives an
// empty string, not nullopt. Any non-hex character in a pair fails the whole text.
std::optional<std::string> ParseHex(std::string_view text) {
  std::string bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

// A numeric text must lie in 0..kLastOp and is never tried as a name, so "-1" fails outright;
// other text must equal one op's sim::OpName exactly.
std::optional<sim::Op> ParseOp(std::string_view text) {
  std::int64_t number = 0;
  if (ParseNumber(text, &number)) {
    if (number < 0 || number > static_cast<std::int64_t>(detail::kLastOp)) return std::nullopt;
    return static_cast<sim::Op>(number);
  }
  for (int i = 0; i <= static_cast<int>(detail::kLastOp); ++i) {
    auto op = static_cast<sim::Op>(i);
    if (text == sim::OpName(op)) return op;
  }
  return std::nullopt;
}

// Any character but '1' to '4', '0' included, means a console.
sim::Stream StreamKind(char c) {
  switch (c) {
    case '1':
      return sim::Stream::File;
    case '2':
      return sim::Stream::Pipe;
    case '3':
      return sim::Stream::Invalid;
    case '4':
      return sim::Stream::Null;
    default:
      return sim::Stream::Console;
  }
}

// The enumerators' values are their letters, so 'r', 'd' and 'm' cast straight across; 'f' and
// every other character give kPlain.
FileKind FileKindOf(char c) {
  const bool named = c != '\0' && std::string_view("rdm").find(c) != std::string_view::npos;
  return named ? static_cast<FileKind>(c) : FileKind::kPlain;
}

// The a line's digits count the enumerators from 0.
RecordArg RecordArgOf(char digit) {
  // A digit outside 0..4, or a non-digit, falls back to kPlain.
  return digit >= '0' && digit <= '4' ? static_cast<RecordArg>(digit - '0') : RecordArg::kPlain;
}

// A digit outside 0..3 falls back to kNone.
DebugArg DebugArgOf(char digit) {
  return digit >= '0' && digit <= '3' ? static_cast<DebugArg>(digit - '0') : DebugArg::kNone;
}

// Splits "a b c" at blanks (at most `parts` pieces; the last keeps the rest).
std::vector<std::string_view> Words(std::string_view text, std::size_t parts) {
  // Example: Words("a b c", 2) gives {"a", "b c"}. Text with no blank, or parts of 0 or 1, gives
  // the whole text as one piece; empty text gives one empty piece.
  std::vector<std::string_view> words;
  while (!text.empty() && words.size() + 1 < parts) {
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(text.substr(0, blank));
    text.remove_prefix(blank + 1);
  }
  words.push_back(text);
  return words;
}

// A line's value read as a number, when it is one.
struct Number {
  // False when the value did not parse, so number tags leave their field as it was.
  bool valid = false;
  std::int64_t value = 0;
};

// The record's texts and numbers, by their tags.
constexpr std::pair<char, std::string JobFields::*> kTextFields[] = {
    {'S', &JobFields::sig},      {'V', &JobFields::ver},  {'F', &JobFields::flagFile},
    {'P', &JobFields::execProg}, {'A', &JobFields::args}, {'W', &JobFields::workDir},
};
// A non-numeric value for these tags is still claimed by ReadRecordLine but changes nothing.
constexpr std::pair<char, std::int32_t JobFields::*> kNumberFields[] = {
    {'U', &JobFields::useShell},
    {'E', &JobFields::errorCode},
    {'X', &JobFields::exitCode},
};

// The record's fields and the record file (S V F P A W U E X R L o q).
bool ReadRecordLine(Scenario& s, char tag, std::string_view value, const Number& number) {
  // Each reader returns true once it owns the tag, even when the value is bad, so the later
  // readers in Parse never see it.
  for (const auto& [fieldTag, field] : kTextFields) {
    if (tag != fieldTag) continue;
    s.*field = std::string(value);
    return true;
  }
  for (const auto& [fieldTag, field] : kNumberFields) {
    if (tag != fieldTag) continue;
    if (number.valid) s.*field = AsI32(number.value);
    return true;
  }
  switch (tag) {
    // R<off>:<hex>: the offset must fall in [0, kRecordSize) and the hex must read; overlays keep
    // their line order.
    case 'R': {
      std::size_t colon = value.find(':');
      std::int64_t offset = 0;
      if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), &offset))
        return true;
      auto bytes = ParseHex(value.substr(colon + 1));
      if (bytes && offset >= 0 && offset < static_cast<std::int64_t>(kRecordSize))
        s.overlays.emplace_back(static_cast<std::size_t>(offset), *bytes);
      return true;
    }
    // A length outside 0..kMaxRecordFile, or a non-number, is ignored.
    case 'L':
      if (number.valid && number.value >= 0 &&
          number.value <= static_cast<std::int64_t>(kMaxRecordFile))
        s.recordLength = static_cast<std::size_t>(number.value);
      return true;
    case 'o':
      if (!value.empty()) s.recordKind = FileKindOf(value[0]);
      return true;
    case 'q':
      if (!value.empty()) s.flagKind = FileKindOf(value[0]);
      return true;
    default:
      return false;
  }
}

// The agent's start: command line, directory, environment, standard
// streams and start-up block (a c e h t g i I k).
bool ReadStartLine(Scenario& s, char tag, std::string_view value, const Number& number) {
  switch (tag) {
    case 'a':
      // An a line sets all three fields each time: "a2" gives kQuoted, kNone and no further
      // arguments. The rest starts right after the two digits, with no blank stripped.
      s.recordArg = value.size() > 0 ? RecordArgOf(value[0]) : RecordArg::kPlain;
      s.debugArg = value.size() > 1 ? DebugArgOf(value[1]) : DebugArg::kNone;
      s.moreArgs = value.size() > 2 ? std::string(value.substr(2)) : std::string();
      return true;
    case 'c':
      // An empty value keeps the earlier directory, kAgentDir at first.
      if (!value.empty()) s.startDir = std::string(value);
      return true;
    case 'e':
      s.environment.emplace_back(value);
      return true;
    case 'h':
      // Only the positions given change, so "h1" sets standard input alone; a fourth character
      // other than '0' keeps reads cut at line ends.
      if (value.size() > 0) s.stdinKind = StreamKind(value[0]);
      if (value.size() > 1) s.stdoutKind = StreamKind(value[1]);
      if (value.size() > 2) s.stderrKind = StreamKind(value[2]);
      if (value.size() > 3) s.linePerRead = value[3] != '0';
      return true;
    case 't':
      if (number.valid) s.stdinReadError = AsU32(number.value);
      return true;
    case 'g':
      if (number.valid) s.stderrWriteError = AsU32(number.value);
      return true;
    case 'i':
      s.input.append(value);
      s.input.push_back('\n');
      return true;
    case 'I':
      s.input.append(value);
      return true;
    case 'k': {
      // Bad hex keeps any earlier block; empty hex sets an empty, present block.
      auto bytes = ParseHex(value);
      if (bytes) s.startupBlock = *bytes;
      return true;
    }
    default:
      return false;
  }
}

// f<flags> <path>
void AddFileEntry(Scenario& s, std::string_view value) {
  // The flag letters may stand anywhere in the first word, and the path is everything after the
  // first blank, blanks included. "f C:\X" has an empty first word and makes a plain file; a value
  // without a blank or with an empty path adds nothing.
  auto words = Words(value, 2);
  if (words.size() != 2 || words[1].empty()) return;
  FileEntry file;
  file.path = std::string(words[1]);
  file.program = words[0].find('p') != std::string_view::npos;
  file.directory = words[0].find('d') != std::string_view::npos;
  file.readOnly = words[0].find('r') != std::string_view::npos;
  file.wide = words[0].find('6') != std::string_view::npos;
  s.files.push_back(file);
}

// H<share> <path>
void AddHold(Scenario& s, std::string_view value) {
  // Same layout as an f line; share letters combine, so "Hrw C:\X" shares reading and writing, and
  // "H C:\X" shares nothing.
  auto words = Words(value, 2);
  if (words.size() != 2 || words[1].empty()) return;
  nt::u32 share = 0;
  if (words[0].find('r') != std::string_view::npos) share |= nt::kShareRead;
  if (words[0].find('w') != std::string_view::npos) share |= nt::kShareWrite;
  if (words[0].find('d') != std::string_view::npos) share |= sim::kShareDelete;
  s.holds.emplace_back(std::string(words[1]), share);
}

// The machine around the agent: files, drives, started programs, other
// processes' holds, delete semantics, code page (f r n x b H D C).
bool ReadMachineLine(Scenario& s, char tag, std::string_view value, const Number& number) {
  switch (tag) {
    case 'f':
      AddFileEntry(s, value);
      return true;
    case 'r':
      // Only the first character counts as the drive letter.
      if (!value.empty()) s.drives.push_back(value[0]);
      return true;
    case 'n':
      if (!value.empty()) s.notReady.push_back(value[0]);
      return true;
    case 'x':
      if (number.valid) s.programExit = AsU32(number.value);
      return true;
    case 'b':
      // Letters outside f, r, R and a are dropped; several b lines append in order.
      for (char c : value) {
        if (c == 'f' || c == 'r' || c == 'R' || c == 'a') s.acts.push_back(static_cast<Act>(c));
      }
      return true;
    case 'H':
      AddHold(s, value);
      return true;
    case 'D':
      // Any value other than "l" or "p" leaves the earlier choice, or none.
      if (value == "l") s.deleteSemantics = sim::DeleteSemantics::Legacy;
      if (value == "p") s.deleteSemantics = sim::DeleteSemantics::Posix;
      return true;
    case 'C':
      if (number.valid) s.codePage = AsU32(number.value);
      return true;
    default:
      return false;
  }
}

// z[*]<op> <nth> <code>
void AddFault(Scenario& s, std::string_view value) {
  FaultPlan fault;
  // The '*' must come first, before the op.
  if (!value.empty() && value[0] == '*') {
    fault.fromThenOn = true;
    value.remove_prefix(1);
  }
  // The code is the third piece with the rest of the line, so trailing text makes it fail to parse
  // and drops the fault. Example: "z*3 1 0x20" fails op 3 from its first call on with error 0x20.
  auto words = Words(value, 3);
  std::int64_t nth = 0;
  std::int64_t code = 0;
  if (words.size() != 3) return;
  auto op = ParseOp(words[0]);
  if (!op || !ParseNumber(words[1], &nth) || !ParseNumber(words[2], &code)) return;
  if (nth < 1 || nth > kMaxNth) return;
  fault.op = *op;
  fault.nth = static_cast<int>(nth);
  fault.error = AsU32(code);
  s.faults.push_back(fault);
}

// w<nth> <bytes>
void AddShortWrite(Scenario& s, std::string_view value) {
  auto words = Words(value, 2);
  std::int64_t nth = 0;
  std::int64_t accepted = 0;
  if (words.size() != 2 || !ParseNumber(words[0], &nth) || !ParseNumber(words[1], &accepted))
    return;
  // nth must be 1..kMaxNth; accepted must be non-negative and keeps only its low 32 bits.
  if (nth < 1 || nth > kMaxNth || accepted < 0) return;
  s.shortWrites.push_back(CutWrite{static_cast<int>(nth), AsU32(accepted)});
}

// Injected faults (z w).
bool ReadFaultLine(Scenario& s, char tag, std::string_view value) {
  if (tag == 'z') AddFault(s, value);
  if (tag == 'w') AddShortWrite(s, value);
  // Claims only its two tags, bad values included.
  return tag == 'z' || tag == 'w';
}

}  // namespace

Scenario Parse(std::string_view text) {
  Scenario s;
  while (!text.empty()) {
    // Lines end at '\n' only, so a "\r\n" file leaves '\r' in each value and its numbers fail to
    // parse.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const char tag = line[0];
    const std::string_view value = line.substr(1);
    Number number;
    // Parsed once per line for every reader; a tag that takes text ignores it.
    number.valid = ParseNumber(value, &number.value);
    // Unknown tags are left out.
    (void)(ReadRecordLine(s, tag, value, number) || ReadStartLine(s, tag, value, number) ||
           ReadMachineLine(s, tag, value, number) || ReadFaultLine(s, tag, value));
  }
  // A tag that sets one value keeps its last line's value; list tags keep every line in order.
  return s;
}

}  // namespace agent_scenario
