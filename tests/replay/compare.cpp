#include "compare.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "observe.h"

namespace replay {

namespace {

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
    } else if (c < 0x20 || c >= 0x7F) {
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
                                   : Hex(bytes.substr(start, std::min<std::size_t>(i - start, 16)));
    };
    spans.push_back(std::to_string(start) + "-" + std::to_string(i - 1) + " sim " + part(a) +
                    " real " + part(b));
  }
  std::string out;
  for (std::size_t k = 0; k < spans.size() && k < 4; ++k) out += (k == 0 ? "" : "; ") + spans[k];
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
    if (byte >= 0x20 && byte < 0x7F) {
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
  if (key == "record" && value.size() > 64) return std::to_string(value.size() / 2) + " bytes";
  return value;
}

std::vector<std::string> Differences(const Items& sim, const Items& real, std::size_t limit) {
  std::set<std::string> keys;
  for (const auto& entry : sim) keys.insert(entry.first);
  for (const auto& entry : real) keys.insert(entry.first);
  std::vector<std::string> found;
  for (const std::string& key : keys) {
    const std::vector<std::string>& a = Values(sim, key);
    const std::vector<std::string>& b = Values(real, key);
    if (a == b) continue;
    if (key == "module" && a.size() == b.size()) {
      bool folded = true;
      for (std::size_t i = 0; i < a.size(); ++i)
        folded = folded && Lower(FromHex(a[i])) == Lower(FromHex(b[i]));
      if (folded) continue;
    }
    auto file = [](const std::string& v) { return v != "none" && v != "dir"; };
    if (key == "record" && a.size() == 1 && b.size() == 1 && file(a[0]) && file(b[0])) {
      found.push_back("  record: " + RecordDifference(a[0], b[0]));
      continue;
    }
    if (key == "envchange" || key == "path") {
      for (const std::string& v : a)
        if (std::find(b.begin(), b.end(), v) == b.end())
          found.push_back("  " + key + " only simulated: " + Show(key, v, limit));
      for (const std::string& v : b)
        if (std::find(a.begin(), a.end(), v) == a.end())
          found.push_back("  " + key + " only real: " + Show(key, v, limit));
      continue;
    }
    found.push_back("  " + key + ": sim " + Joined(key, a, limit) + ", real " +
                    Joined(key, b, limit));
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
  auto any = [&setup](const char* prefix) {
    return std::any_of(setup.begin(), setup.end(),
                       [prefix](const std::string& l) { return StartsWith(l, prefix); });
  };
  // Wine opens a file whose deletion is pending (another process holds it);
  // Windows refuses: the record the program removed is stored again there.
  if (any("hold ") && any("act rm ") &&
      Within(keys, {"exit", "record", "flag", "flagafter", "path"}) && simExit == "513" &&
      realExit != "513")
    return "opening a file whose deletion is pending";
  // A per-drive variable that is no path: Windows' search reports "not
  // found" (launch detail 0x0101), wine's another failure (0x010F).
  for (const std::string& line : setup) {
    if (!StartsWith(line, "env ")) continue;
    const std::string entry = FromHex(line.substr(4));
    if (entry.size() < 4 || entry[0] != '=' || entry.compare(2, 2, ":=") != 0) continue;
    const std::string value = entry.substr(4);
    if ((value.size() >= 3 && value.compare(1, 2, ":\\") == 0) || StartsWith(value, "\\\\"))
      continue;
    const std::string& a = First(sim, "record");
    const std::string& b = First(real, "record");
    if (keys != std::set<std::string>{"record"} || a.size() != b.size() || a.size() < 2106)
      continue;
    const std::string simBytes = FromHex(a);
    const std::string realBytes = FromHex(b);
    bool onlyDetail = true;
    for (std::size_t i = 0; i < simBytes.size(); ++i)
      onlyDetail = onlyDetail && ((simBytes[i] == realBytes[i]) == (i != 1052));
    if (onlyDetail && simBytes[1052] == 0x01 && realBytes[1052] == 0x0F)
      return "a per-drive variable that is no path";
  }
  // DOS wildcards (< > ") in the flag file's name: Windows' lookup finds no
  // file (515), wine's matches them as wildcards and finds it.
  for (const std::string& line : setup) {
    if (!StartsWith(line, "record ")) continue;
    const std::size_t blank = line.find(' ', 7);
    const std::string record = blank == std::string::npos ? "" : FromHex(line.substr(blank + 1));
    if (record.size() < 278) break;
    const std::string field = record.substr(22, 256);
    const std::string flag = field.substr(0, field.find('\0'));
    if (flag.find_first_of("<>\"") != std::string::npos && simExit == "515" && realExit != "515")
      return "DOS wildcards in a search";
    break;
  }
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
