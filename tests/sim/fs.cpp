// Paths and the file tree of the simulated machine: NT's full-path rules,
// lookup below a drive or share root, and search-pattern matching.
#include <algorithm>
#include <string>
#include <vector>

#include "sim_internal.h"

namespace sim::detail {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The per-drive variable "=X:" when its value is a full path. NT takes the
// value as the drive's directory without checking that it lies on drive X
// ("=D:=Q:\\x" sends "D:name" to Q:\\x\\name); a value that is no full path
// is not followed (wine would follow it; what NT does is unmeasured).
std::optional<std::string> DriveDirectory(char drive) {
  const std::string name = {'=', Upper(drive), ':'};
  for (const std::string& entry : S().environment) {
    if (entry.size() < 4 || Fold(entry.substr(0, 3)) != name || entry[3] != '=') continue;
    std::string value = entry.substr(4);
    std::replace(value.begin(), value.end(), '/', '\\');
    const bool driveAbsolute =
        value.size() >= 3 && IsLetter(value[0]) && value[1] == ':' && value[2] == '\\';
    const bool unc = value.size() >= 5 && value[0] == '\\' && value[1] == '\\';
    if (driveAbsolute || unc) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

// The root part of an absolute directory text: "C:" or "\\srv\share".
std::string RootOf(const std::string& directory) {
  if (directory.size() >= 2 && directory[0] == '\\') {
    std::size_t server = directory.find('\\', 2);
    std::size_t share = directory.find('\\', server + 1);
    return directory.substr(0, share);
  }
  return directory.substr(0, 2);
}

// Applies ".", ".." and NT's dot and blank trimming to the text after a root.
void Collapse(const std::string& rest, FullPath& full) {
  std::vector<std::string> raw;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rest.find('\\', start);
    raw.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool lastWasName = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string part = raw[i];
    if (part.empty()) continue;
    if (part == ".") {
      lastWasName = false;
      continue;
    }
    if (part == "..") {
      if (!full.parts.empty()) full.parts.pop_back();
      lastWasName = false;
      continue;
    }
    const bool followedBySeparator = i + 1 < raw.size();
    if (followedBySeparator) {
      // A directory name loses one trailing dot.
      if (part.back() == '.') part.pop_back();
    } else {
      // The final name loses every trailing dot and blank. One that loses
      // everything (". ") leaves the path ending in a separator, as when the
      // caller had written one.
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (part.empty()) {
        full.trailingSeparator = lastWasName;
        return;
      }
    }
    if (part.empty()) continue;
    full.parts.push_back(part);
    lastWasName = true;
  }
  full.trailingSeparator = lastWasName && !rest.empty() && rest.back() == '\\';
}

NodePtr Child(const NodePtr& directory, const std::string& name) {
  auto found = directory->children.find(Fold(name));
  return found == directory->children.end() ? nullptr : found->second;
}

}  // namespace

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = Upper(c);
  return folded;
}

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the well-formed UTF-8 sequence at `text[i]`, and its
// length in *size; false when none begins there (a stray continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
bool Utf8Sequence(std::string_view text, std::size_t i, char32_t* point, std::size_t* size) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    *point = lead;
    *size = 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1FU;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0FU;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07U;
    least = 0x10000;
  } else {
    return false;
  }
  if (i + extra >= text.size()) return false;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0U) != 0x80U) return false;
    value = (value << 6) | (c & 0x3FU);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *point = value;
  *size = extra + 1;
  return true;
}

}  // namespace

std::u16string Utf16(std::string_view text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = static_cast<unsigned char>(text[i]);
    std::size_t size = 1;
    if (Utf8Mode() && !Utf8Sequence(text, i, &point, &size)) point = kReplacementCharacter;
    if (point >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
    i += size;
  }
  return units;
}

NodePtr MakeNode(std::string name, bool directory, nt::u32 attributes) {
  auto node = std::make_shared<Node>();
  node->name = std::move(name);
  node->directory = directory;
  node->attributes = directory ? nt::kAttributeDirectory : FileAttributes(attributes);
  return node;
}

nt::u32 FileAttributes(nt::u32 requested) {
  const nt::u32 kept = requested & kFileAttributeMask;
  return kept != 0 ? kept : nt::kAttributeNormal;
}

std::string FullPath::Text() const {
  std::string text = root;
  if (!Unc()) text += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (Unc() || i > 0) text += '\\';
    text += parts[i];
  }
  return text;
}

FullPath Resolve(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  FullPath full;
  const std::string& cwd = S().cwd;
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    std::size_t serverEnd = text.find('\\', 2);
    if (serverEnd == std::string::npos || serverEnd == 2) {
      full.error = kErrorBadPathName;
      return full;
    }
    std::size_t shareEnd = text.find('\\', serverEnd + 1);
    if (shareEnd == serverEnd + 1 || serverEnd + 1 == text.size()) {
      full.error = kErrorBadPathName;
      return full;
    }
    full.root = text.substr(0, shareEnd);
    Collapse(shareEnd == std::string::npos ? std::string() : text.substr(shareEnd + 1), full);
    return full;
  }
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    if (text.size() >= 3 && text[2] == '\\') {
      full.root = text.substr(0, 2);
      Collapse(text.substr(3), full);
      return full;
    }
    // Drive-relative: the current directory when it is on that drive, else
    // the drive's remembered directory, else its root.
    std::string base;
    if (cwd.size() >= 2 && cwd[1] == ':' && Upper(cwd[0]) == Upper(text[0])) {
      base = cwd;
    } else if (auto remembered = DriveDirectory(text[0])) {
      base = *remembered;
    } else {
      base = text.substr(0, 2) + "\\";
    }
    return Resolve(text.size() == 2 ? base : base + "\\" + text.substr(2));
  }
  if (!text.empty() && text[0] == '\\') return Resolve(RootOf(cwd) + text);
  return Resolve(text.empty() ? cwd : cwd + "\\" + text);
}

Located Locate(const FullPath& full) {
  Located found;
  State& s = S();
  auto volume = s.volumes.find(Fold(full.root));
  if (volume == s.volumes.end()) {
    if (!full.Unc()) {
      found.error = nt::kErrorPathNotFound;
      return found;
    }
    const std::string server = Fold(full.root.substr(0, full.root.find('\\', 2) + 1));
    found.error = kErrorBadNetPath;
    for (const auto& entry : s.volumes) {
      if (entry.first.compare(0, server.size(), server) == 0) found.error = kErrorBadNetName;
    }
    return found;
  }
  if (!volume->second.ready) {
    found.error = nt::kErrorNotReady;
    return found;
  }
  FullPath stored;
  NodePtr directory = volume->second.root;
  stored.root = directory->name;
  if (full.parts.empty()) {
    found.node = directory;
    found.storedPath = stored.Text();
    return found;
  }
  for (std::size_t i = 0; i + 1 < full.parts.size(); ++i) {
    NodePtr next = Child(directory, full.parts[i]);
    if (!next || !next->directory) {
      found.error = nt::kErrorPathNotFound;
      return found;
    }
    stored.parts.push_back(next->name);
    directory = next;
  }
  found.parent = directory;
  found.node = Child(directory, full.parts.back());
  stored.parts.push_back(found.node ? found.node->name : full.parts.back());
  found.storedPath = stored.Text();
  return found;
}

namespace {

// NT's wildcard match (FsRtlIsNameInExpression) over UTF-16 units, as NT
// compares names: * any run, ? one unit, and the DOS forms a search pattern
// may hold: > one unit, or none at a dot or the end; " a dot, or none at the
// end; < any run that does not take the name's last dot. Memoised over
// (pattern, name) positions, so a pattern of many stars stays cheap.
class Matcher {
 public:
  Matcher(std::u16string_view pattern, std::u16string_view name)
      : pattern_(pattern),
        name_(name),
        lastDot_(name.rfind('.')),
        memo_((pattern.size() + 1) * (name.size() + 1), -1) {}

  bool At(std::size_t p, std::size_t n) {
    signed char& known = memo_[p * (name_.size() + 1) + n];
    if (known < 0) known = Compute(p, n) ? 1 : 0;
    return known == 1;
  }

 private:
  bool Compute(std::size_t p, std::size_t n) {
    if (p == pattern_.size()) return n == name_.size();
    const char16_t c = pattern_[p];
    const bool end = n == name_.size();
    switch (c) {
      case '*':
        return At(p + 1, n) || (!end && At(p, n + 1));
      case '<':
        return At(p + 1, n) || (!end && n != lastDot_ && At(p, n + 1));
      case '>':
        return (end || name_[n] == '.') ? At(p + 1, n) : At(p + 1, n + 1);
      case '"':
        return end ? At(p + 1, n) : (name_[n] == '.' && At(p + 1, n + 1));
      default:
        return !end && (c == '?' || Upper(c) == Upper(name_[n])) && At(p + 1, n + 1);
    }
  }

  // ASCII letters fold; NT folds others too, which no test here relies on.
  static char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }

  std::u16string_view pattern_;
  std::u16string_view name_;
  std::size_t lastDot_;
  std::vector<signed char> memo_;
};

}  // namespace

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  const std::u16string pattern16 = Utf16(pattern);
  const std::u16string name16 = Utf16(name);
  return Matcher(pattern16, name16).At(0, 0);
}

nt::u32 CheckPathText(std::string_view path, bool wildcardsInLast) {
  if (Utf16(path).size() >= kMaxPath) return kErrorFilenameTooLong;
  const std::size_t lastSeparator = path.find_last_of("\\/");
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (static_cast<unsigned char>(c) < 0x20) return kErrorInvalidName;
    const bool inLast = lastSeparator == std::string_view::npos || i > lastSeparator;
    if (c == '|') return kErrorInvalidName;
    // The DOS wildcards < > " are wildcards in a search pattern's last
    // component, and no name's characters anywhere else.
    if (c == '*' || c == '?' || c == '<' || c == '>' || c == '"') {
      if (!wildcardsInLast || !inLast) return kErrorInvalidName;
    }
  }
  return 0;
}

}  // namespace sim::detail

namespace sim {

bool WellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    std::size_t size = 0;
    if (!detail::Utf8Sequence(text, i, &point, &size)) return false;
    i += size;
  }
  return true;
}

}  // namespace sim
