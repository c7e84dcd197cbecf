#include "host/program_search.h"

#include "launch/search_rules.h"

namespace ntagent::host {

namespace {

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && search::IsSlash(path[0])) return true;
  return path.size() >= 2 && path[1] == ':';  // with a drive, relative or not
}

// The agent searches after it has entered the working directory.
std::string InDir(const std::string& dir, const std::string& path) {
  if (dir.empty() || IsAbsolute(path)) return path;
  return dir + (search::IsSlash(dir.back()) ? "" : "\\") + path;
}

// One name the way the agent tries it: the name itself when its last
// component has an extension, otherwise the name with each extension.
std::string TryName(const std::string& name, const std::string& dir, const FileExists& exists) {
  const char* last = search::LastComponent(name.c_str());
  const std::string working = last == nullptr ? search::kCurrentDirPrefix + name : name;
  if (search::HasExtension(last == nullptr ? name.c_str() : last)) {
    return exists(InDir(dir, working)) ? InDir(dir, working) : std::string();
  }
  for (const char* extension : search::kExtensions) {
    if (exists(InDir(dir, working + extension))) return InDir(dir, working + extension);
  }
  return std::string();
}

}  // namespace

std::string FindProgram(const std::string& program, const std::string& workDir,
                        const std::string& pathValue, const FileExists& exists) {
  if (program.empty()) return std::string();
  std::string found = TryName(program, workDir, exists);
  if (!found.empty() || !search::WalksPath(program.c_str())) return found;
  // The host only asks whether a file exists: every candidate is found or not.
  char candidate[search::kCandidateSize];
  (void)search::WalkPath(pathValue.c_str(), program.c_str(), candidate, [&](const char* name) {
    found = TryName(name, workDir, exists);
    return found.empty() ? search::Tried::kNotFound : search::Tried::kFound;
  });
  return found;
}

}  // namespace ntagent::host
