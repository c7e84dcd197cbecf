#include "compare.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <set>

#include "job/job_record.h"
#include "observe.h"

namespace replay {

namespace {

// Where the rules look in a record.
constexpr std::size_t kFlagField = offsetof(JobRecord, szFlagFile);
constexpr std::size_t kFlagFieldEnd = kFlagField + sizeof(JobRecord::szFlagFile);
// The low byte of the launch detail, the high half of lErrorCode.
constexpr std::size_t kLaunchDetail = offsetof(JobRecord, lErrorCode) + 2;
constexpr auto kDetailNotFound = static_cast<char>(LAUNCH_ERR_NOT_FOUND);
constexpr auto kDetailOther = static_cast<char>(LAUNCH_ERR_OTHER);
// Printable ASCII: from the blank to the byte before DEL.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
// A record longer than this many hex digits is shown as its length; a
// differing span by its first 16 bytes; at most 4 spans.
constexpr std::size_t kShortRecord = 64;
constexpr std::size_t kSpanBytes = 16;
constexpr std::size_t kSpans = 4;

// Values written as hex (observe.h); shown decoded.
bool HexKey(const std::string& key) {
  static const char* const kKeys[] = {"module", "cmdline", "cwd",      "envchange",
                                      "stdout", "stderr",  "setupfail"};
  return std::any_of(std::begin(kKeys), std::end(kKeys),
                     [&key](const char* k) { return key == k; });
}

std::string Quote(const std::string& text, std::size_t limit) {
  const bool cut = limit != 0 && text.size() > limit;
  std::string out = "'";
  for (std::size_t i = 0; i < (cut ? limit : text.size()); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < kFirstPrintable || c >= kDelete) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + (cut ? "...'" : "'");
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Joined(const std::string& key, const std::vector<std::string>& values,
                   std::size_t limit) {
  std::string out;
  for (const std::string& value : values)
    out += (out.empty() ? "" : ", ") + Show(key, value, limit);
  return out.empty() ? "-" : out;
}

// The record's differing byte ranges, for a record both sides have.
std::string RecordDifference(const std::string& simHex, const std::string& realHex) {
  const std::string a = FromHex(simHex);
  const std::string b = FromHex(realHex);
  const std::size_t n = std::max(a.size(), b.size());
  auto same = [&](std::size_t i) { return i < a.size() && i < b.size() && a[i] == b[i]; };
  std::vector<std::string> spans;
  std::size_t i = 0;
  while (i < n) {
    if (same(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !same(i)) ++i;
    auto part = [&](const std::string& bytes) {
      return start >= bytes.size() ? std::string()
                                   : Hex(bytes.substr(start, std::min(i - start, kSpanBytes)));
    };
    spans.push_back(std::to_string(start) + "-" + std::to_string(i - 1) + " sim " + part(a) +
                    " real " + part(b));
  }
  std::string out;
  for (std::size_t k = 0; k < spans.size() && k < kSpans; ++k) {
    if (k != 0) out += "; ";
    out += spans[k];
  }
  if (a.size() != b.size())
    out += " (sim " + std::to_string(a.size()) + " bytes, real " + std::to_string(b.size()) + ")";
  return out;
}

const std::string& First(const Items& items, const std::string& key) {
  static const std::string kNone;
  const auto it = items.find(key);
  return it == items.end() || it->second.empty() ? kNone : it->second[0];
}

const std::vector<std::string>& Values(const Items& items, const std::string& key) {
  static const std::vector<std::string> kNone;
  const auto it = items.find(key);
  return it == items.end() ? kNone : it->second;
}

std::set<std::string> DifferingKeys(const Items& sim, const Items& real) {
  std::set<std::string> keys;
  for (const Items* items : {&sim, &real})
    for (const auto& entry : *items)
      if (entry.first != "module" && Values(sim, entry.first) != Values(real, entry.first))
        keys.insert(entry.first);
  return keys;
}

bool Within(const std::set<std::string>& keys, std::initializer_list<const char*> allowed) {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; });
  });
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte < kDelete) {
      out += c;
      continue;
    }
    char escaped[8];
    (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
  }
  return out;
}

Items ReadItems(const std::string& text) {
  Items items;
  for (const Line& line : Lines(text)) items[line.key].push_back(line.value);
  return items;
}

std::string Show(const std::string& key, const std::string& value, std::size_t limit) {
  if (HexKey(key)) return Quote(FromHex(value), limit);
  if (key == "path") {
    const std::size_t blank = value.find(' ');
    return Quote(FromHex(value.substr(0, blank)), 0) +
           (blank == std::string::npos ? " " : value.substr(blank));
  }
  if (key == "record" && value.size() > kShortRecord)
    return std::to_string(value.size() / 2) + " bytes";
  return value;
}

namespace {

bool SameBytesFolded(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(FromHex(a[i])) != Lower(FromHex(b[i]))) return false;
  return true;
}

// A record's bytes, not a state the driver could only see ("file" when
// it could not read them).
bool IsBytes(const std::string& value) {
  return value != "none" && value != "dir" && value != "file";
}

// The values of a set-valued item (environment changes, watched paths)
// only one side has.
void OneSided(const std::string& key, const std::vector<std::string>& a,
              const std::vector<std::string>& b, std::size_t limit,
              std::vector<std::string>* found) {
  for (const std::string& v : a)
    if (std::find(b.begin(), b.end(), v) == b.end())
      found->push_back("  " + key + " only simulated: " + Show(key, v, limit));
  for (const std::string& v : b)
    if (std::find(a.begin(), a.end(), v) == a.end())
      found->push_back("  " + key + " only real: " + Show(key, v, limit));
}

}  // namespace

std::vector<std::string> Differences(const Items& sim, const Items& real, std::size_t limit) {
  std::set<std::string> keys;
  for (const auto& entry : sim) keys.insert(entry.first);
  for (const auto& entry : real) keys.insert(entry.first);
  std::vector<std::string> found;
  for (const std::string& key : keys) {
    const std::vector<std::string>& a = Values(sim, key);
    const std::vector<std::string>& b = Values(real, key);
    if (a == b || (key == "module" && SameBytesFolded(a, b))) continue;
    if (key == "record" && a.size() == 1 && b.size() == 1 && IsBytes(a[0]) && IsBytes(b[0])) {
      found.push_back("  record: " + RecordDifference(a[0], b[0]));
    } else if (key == "envchange" || key == "path") {
      OneSided(key, a, b, limit, &found);
    } else {
      found.push_back("  " + key + ": sim " + Joined(key, a, limit) + ", real " +
                      Joined(key, b, limit));
    }
  }
  return found;
}

Platform ReadPlatform(const std::string& text) {
  Platform platform;
  for (const Line& line : Lines(text)) {
    platform.lines.push_back(line.value.empty() ? line.key : line.key + " " + line.value);
    if (line.key == "platform") platform.wine = StartsWith(line.value, "wine");
    if (line.key == "deletes") platform.legacyDelete = line.value == "legacy";
  }
  return platform;
}

namespace {

bool AnyLine(const std::vector<std::string>& setup, const char* prefix) {
  return std::any_of(setup.begin(), setup.end(),
                     [prefix](const std::string& l) { return StartsWith(l, prefix); });
}

// Wine opens a file whose deletion is pending (another process holds it);
// Windows refuses: the record the program removed is stored again there.
bool PendingDeletion(const std::vector<std::string>& setup, const std::set<std::string>& keys,
                     const std::string& simExit, const std::string& realExit) {
  return AnyLine(setup, "hold ") && AnyLine(setup, "act rm ") &&
         Within(keys, {"exit", "record", "flag", "flagafter", "path"}) && simExit == "513" &&
         realExit != "513";
}

// A per-drive variable that is no path: Windows' search reports "not
// found" (launch detail 0x0101), wine's another failure (0x010F), and
// nothing else differs.
bool DriveVariableNoPath(const std::vector<std::string>& setup, const std::set<std::string>& keys,
                         const Items& sim, const Items& real) {
  const bool has = std::any_of(setup.begin(), setup.end(), [](const std::string& line) {
    if (!StartsWith(line, "env ")) return false;
    const std::string entry = FromHex(line.substr(4));
    if (entry.size() < 4 || entry[0] != '=' || entry.compare(2, 2, ":=") != 0) return false;
    const std::string value = entry.substr(4);
    return !(value.size() >= 3 && value.compare(1, 2, ":\\") == 0) && !StartsWith(value, "\\\\");
  });
  if (!has || keys != std::set<std::string>{"record"}) return false;
  const std::string a = FromHex(First(sim, "record"));
  const std::string b = FromHex(First(real, "record"));
  if (a.size() != b.size() || a.size() <= kLaunchDetail) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] == b[i]) != (i != kLaunchDetail)) return false;
  return a[kLaunchDetail] == kDetailNotFound && b[kLaunchDetail] == kDetailOther;
}

// The flag file's name in the record the set-up writes; empty without one.
std::string FlagName(const std::vector<std::string>& setup) {
  const auto line = std::find_if(setup.begin(), setup.end(),
                                 [](const std::string& l) { return StartsWith(l, "record "); });
  if (line == setup.end()) return std::string();
  const std::size_t blank = line->find(' ', 7);
  const std::string record = blank == std::string::npos ? "" : FromHex(line->substr(blank + 1));
  if (record.size() < kFlagFieldEnd) return std::string();
  const std::string field = record.substr(kFlagField, kFlagFieldEnd - kFlagField);
  return field.substr(0, field.find('\0'));
}

// Whether the agent ended for want of a flag file.
bool FlagMissing(const std::string& exitCode) {
  return exitCode == std::to_string(AGENT_ERR_FLAG_MISSING);
}

// DOS wildcards (< > ") in the last name of the flag file's path, where a
// search takes them as wildcards: Windows' search and wine's match them by
// different rules, so one finds a file where the other finds none (515),
// either way round.
bool DosWildcards(const std::vector<std::string>& setup, const std::string& simExit,
                  const std::string& realExit) {
  const std::string flag = FlagName(setup);
  const std::size_t last = flag.find_last_of("\\/:");
  const std::string name = last == std::string::npos ? flag : flag.substr(last + 1);
  return name.find_first_of("<>\"") != std::string::npos &&
         FlagMissing(simExit) != FlagMissing(realExit);
}

// A flag file named by a drive alone ("C:"), the current folder of that
// drive: the simulated NT finds that folder, wine's search finds nothing
// (515), as its full path of "C:" ends with a separator.
bool DriveAlone(const std::vector<std::string>& setup, const std::string& simExit,
                const std::string& realExit) {
  const std::string flag = FlagName(setup);
  const bool driveAlone =
      flag.size() == 2 && flag[1] == ':' &&
      ((flag[0] >= 'A' && flag[0] <= 'Z') || (flag[0] >= 'a' && flag[0] <= 'z'));
  return driveAlone && !FlagMissing(simExit) && FlagMissing(realExit);
}

}  // namespace

// Each rule names its section of docs/wine-vs-windows.md, and holds only
// when the scenario has the feature AND the difference is the one that
// feature makes; any other difference in such a scenario stays unexplained.
// (The real half runs as an unprivileged user, so read-only files behave as
// on Windows and need no rule.)
std::string WineDifference(const std::vector<std::string>& setup, const Items& sim,
                           const Items& real) {
  const std::set<std::string> keys = DifferingKeys(sim, real);
  const std::string& simExit = First(sim, "exit");
  const std::string& realExit = First(real, "exit");
  if (PendingDeletion(setup, keys, simExit, realExit))
    return "opening a file whose deletion is pending";
  if (DriveVariableNoPath(setup, keys, sim, real)) return "a per-drive variable that is no path";
  if (DosWildcards(setup, simExit, realExit)) return "DOS wildcards in a search";
  if (DriveAlone(setup, simExit, realExit)) return "a drive's name alone as a search";
  return std::string();
}

Verdict Judge(const std::vector<std::string>& setup, const Items& sim, const Items& legacy,
              const std::string* real, const Platform& platform) {
  Verdict verdict;
  if (real == nullptr) {
    verdict.kind = Verdict::kNotRun;
    verdict.lines.emplace_back("  not run on the platform");
    return verdict;
  }
  const Items observed = ReadItems(*real);
  const std::string failure = FromHex(First(observed, "setupfail"));
  if (observed.count("skip") != 0 || StartsWith(failure, "exists:")) {
    verdict.kind = Verdict::kNotSettable;
    verdict.reason = Printable(observed.count("skip") != 0 ? First(observed, "skip") : failure);
    return verdict;
  }
  verdict.lines = Differences(sim, observed, 0);
  if (verdict.lines.empty()) return verdict;
  verdict.kind = Verdict::kDiffer;
  // A platform that deletes a held file as older Windows and wine do shows
  // what the simulated NT shows under those semantics (and, on wine, what
  // wine makes of that).
  if (platform.legacyDelete && !legacy.empty()) {
    const std::string rule = "a held file deleted with legacy semantics";
    if (Differences(legacy, observed, 0).empty()) {
      verdict.reason = rule;
    } else if (platform.wine) {
      const std::string also = WineDifference(setup, legacy, observed);
      if (!also.empty()) verdict.reason = rule + ", and " + also;
    }
  }
  if (verdict.reason.empty() && platform.wine)
    verdict.reason = WineDifference(setup, sim, observed);
  return verdict;
}

}  // namespace replay
