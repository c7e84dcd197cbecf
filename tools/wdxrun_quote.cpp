/*
 * Mirrors the agent's program search and builds the argument text that a batch file or the shell
 * gets. FindProgram first tries the name against the working directory through TryName and InDir,
 * then walks the PathElements of wdxrun's own PATH. Whatever it finds is returned joined to the
 * working directory. IsBatchName decides whether a found file goes through cmd. BatchArguments and
 * CheckBatchProgram then screen each character with Unpassable, and BatchArguments quotes any
 * argument holding a character outside IsPlain's set, with Shown rendering the offending text in
 * messages.
 */
#include "wdxrun_quote.h"

#include <windows.h>

#include <cstdio>

namespace wdxrun {

namespace {

// Tried in this order, so when both tool.com and tool.exe exist, tool.com wins.
const char* const kExtensions[] = {".com", ".exe", ".bat", ".cmd"};

// Only the attribute lookup's failure is checked, so a directory of that name counts too.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A drive prefix keeps the path as given, so "C:x" is not joined to the working directory.
bool IsAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 2 && path[1] == ':';  // with a drive, relative or not
}

// The agent searches after it has entered the working directory.
std::string InDir(const std::string& dir, const std::string& path) {
  if (dir.empty() || IsAbsolute(path)) return path;
  const char last = dir.back();
  return dir + (last == '\\' || last == '/' ? "" : "\\") + path;
}

// One name the way the agent tries it: the name itself when its last
// component has a dot, otherwise the name with each extension.
std::string TryName(const std::string& name, const std::string& dir) {
  // The last component starts at the later of the last '\\' and '/', or at a drive colon when
  // neither occurs; "bin/tool" cuts at 3, "C:tool" at 1.
  const std::size_t backslash = name.rfind('\\');
  const std::size_t slash = name.rfind('/');
  std::size_t cut = std::string::npos;
  if (backslash != std::string::npos) cut = backslash;
  if (slash != std::string::npos && (cut == std::string::npos || slash > cut)) cut = slash;
  if (cut == std::string::npos) cut = name.find(':');
  // A bare name gets ".\\" so it is tried in the working directory only; "tool" with dir "C:\w"
  // first tries "C:\w\.\tool.com" and returns ".\tool.exe" when only that exists.
  const std::string working = cut == std::string::npos ? ".\\" + name : name;
  const std::string last = cut == std::string::npos ? name : name.substr(cut);
  if (last.find('.') != std::string::npos) {
    return Exists(InDir(dir, working)) ? working : std::string();
  }
  for (const char* ext : kExtensions) {
    if (Exists(InDir(dir, working + ext))) return working + ext;
  }
  return std::string();
}

// PATH elements as the agent walks them: runs of ';' separate, double quotes
// group and are dropped, and an empty element ends the walk.
std::vector<std::string> PathElements(const std::string& value) {
  std::vector<std::string> elements;
  std::size_t i = 0;
  // Example: a;;"b;c";"" yields a and b;c, then the empty quoted element ends the walk.
  while (i < value.size()) {
    while (i < value.size() && value[i] == ';') ++i;
    if (i >= value.size()) break;
    std::string element;
    bool quoted = false;
    for (; i < value.size() && (quoted || value[i] != ';'); ++i) {
      if (value[i] == '"') {
        quoted = !quoted;
      } else {
        element += value[i];
      }
    }
    if (element.empty()) break;
    elements.push_back(element);
  }
  return elements;
}

bool IsPlain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "#$*+-./:?@\\_~"; *p != '\0'; ++p) {
    if (c == *p) return true;
  }
  return false;
}

// What keeps a character out of a batch argument; null when it can be passed.
const char* Unpassable(char c) {
  if (c == '"') return "a double quote, which cmd cannot take inside a quoted argument";
  if (c == '%') return "a %, which cmd expands before the batch file sees it";
  if (c == '\r' || c == '\n') return "a line break, which ends cmd's command";
  // A tab passes, and so do bytes of 0x80 and above, since the unsigned cast keeps them over the
  // limit.
  if (c != '\t' && static_cast<unsigned char>(c) < 0x20) return "a control character";
  return nullptr;
}

std::string Shown(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      char escaped[8];
      // A tab shows as \x09, keeping the message on one line.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string FindProgram(const std::string& program, const std::string& dir) {
  const std::string here = TryName(program, dir);
  if (!here.empty()) return InDir(dir, here);
  // Only a forward slash stops the PATH walk; a name holding a backslash is still tried under each
  // element.
  if (program.find('/') != std::string::npos) return std::string();
  char value[32768];
  const DWORD n = GetEnvironmentVariableA("PATH", value, sizeof value);
  // Zero means PATH is unset or empty; a value too long for the buffer returns the size it needs;
  // both end the search.
  if (n == 0 || n >= sizeof value) return std::string();
  for (std::string element : PathElements(std::string(value, n))) {
    // back() has a character here because PathElements never yields an empty element.
    const char last = element.back();
    if (last != '\\' && last != '/') element += '\\';
    // A relative PATH element is resolved against the job's directory when InDir joins the found
    // path.
    const std::string found = TryName(element + program, dir);
    if (!found.empty()) return InDir(dir, found);
  }
  return std::string();
}

bool IsBatchName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The file system opens "x.bat." and "x.bat " as x.bat, and "x.bat::$data"
  // is its unnamed stream: all of them are the batch file.
  const std::string stream = "::$data";
  // "RUN.BAT::$DATA" lowers to "run.bat::$data", loses the stream suffix and then ends in .bat.
  if (name.size() > stream.size() &&
      name.compare(name.size() - stream.size(), stream.size(), stream) == 0) {
    name.resize(name.size() - stream.size());
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext == ".bat" || ext == ".cmd";
}

bool BatchArguments(const std::vector<std::string>& args, std::string* text, std::string* problem) {
  text->clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument is never plain, so it goes out as "" and cmd still sees a word for it.
    bool plain = !arg.empty();
    for (char c : arg) {
      if (const char* why = Unpassable(c)) {
        *problem = "argument " + std::to_string(i + 1) + ", " + Shown(arg) + ", holds " + why +
                   ": a batch file cannot be given it intact";
        return false;
      }
      plain = plain && IsPlain(c);
    }
    if (i != 0) *text += ' ';
    *text += plain ? arg : "\"" + arg + "\"";
  }
  return true;
}

bool CheckBatchProgram(const std::string& program, std::string* problem) {
  for (char c : program) {
    // Besides what Unpassable refuses, cmd's joining, pipe, redirection and escape characters are
    // refused in the name.
    const bool syntax = c == '&' || c == '|' || c == '<' || c == '>' || c == '^';
    if (syntax || Unpassable(c) != nullptr) {
      *problem = "the batch file's name " + Shown(program) + " holds '" + std::string(1, c) +
                 "', which cmd would act on";
      return false;
    }
  }
  return true;
}

std::string ShellText(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) text += ' ';
    text += words[i];
  }
  return text;
}

}  // namespace wdxrun
