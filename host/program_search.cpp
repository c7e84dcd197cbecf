#include "host/program_search.h"

#include <cstring>

#include "launch/launch.h"

namespace ntagent::host {

namespace {

// The agent's order, and its candidate buffer (launch/launch.cpp).
const char* const kExtensions[] = {".com", ".exe", ".bat", ".cmd"};
constexpr std::size_t kCandidateSize = 260;

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && IsSlash(path[0])) return true;
  return path.size() >= 2 && path[1] == ':';  // with a drive, relative or not
}

// The agent searches after it has entered the working directory.
std::string InDir(const std::string& dir, const std::string& path) {
  if (dir.empty() || IsAbsolute(path)) return path;
  return dir + (IsSlash(dir.back()) ? "" : "\\") + path;
}

// One name the way the agent tries it: the name itself when its last
// component has a dot, otherwise the name with each extension.
std::string TryName(const std::string& name, const std::string& dir, const FileExists& exists) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut == std::string::npos) cut = name.find(':');
  const std::string working = cut == std::string::npos ? ".\\" + name : name;
  const std::string last = cut == std::string::npos ? name : name.substr(cut);
  if (last.find('.') != std::string::npos) {
    return exists(InDir(dir, working)) ? InDir(dir, working) : std::string();
  }
  for (const char* ext : kExtensions) {
    if (exists(InDir(dir, working + ext))) return InDir(dir, working + ext);
  }
  return std::string();
}

}  // namespace

std::string FindProgram(const std::string& program, const std::string& workDir,
                        const std::string& pathValue, const FileExists& exists) {
  if (program.empty()) return std::string();
  std::string found = TryName(program, workDir, exists);
  if (!found.empty() || program.find('/') != std::string::npos) return found;
  char candidate[kCandidateSize];
  const char* position = pathValue.c_str();
  for (;;) {
    position = NextPathElement(position, candidate, kCandidateSize - 1);
    if (position == nullptr || candidate[0] == '\0') break;
    std::string element = candidate;
    if (!IsSlash(element.back())) element += '\\';
    if (element.size() + program.size() >= kCandidateSize) break;
    found = TryName(element + program, workDir, exists);
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace ntagent::host
