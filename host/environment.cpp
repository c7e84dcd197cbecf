/*
 * Builds and edits environment lists of "NAME=value" texts. Names are matched through EntryName
 * and SameName, with ASCII case ignored. ApplyChanges edits its own copy of the entries in order.
 * JobEntries starts that copy from the host's list or from an empty one, and EnvironmentBlock lays
 * the result out for CreateProcess.
 */
#include "host/environment.h"

#include <algorithm>
#include <cstddef>

namespace ntagent::host {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Named(const std::string& entry, const std::string& name) {
  return SameName(EntryName(entry), name);
}

}  // namespace

JobEnvironment WholeEnvironment(const std::vector<std::string>& entries) {
  JobEnvironment job;
  job.inherit = false;
  for (const std::string& entry : entries) {
    const std::string name = EntryName(entry);
    // A text with no '=' becomes a name with an empty value.
    const std::string value = name.size() < entry.size() ? entry.substr(name.size() + 1) : "";
    job.changes.push_back({name, value, false});
  }
  return job;
}

std::string EntryName(const std::string& entry) {
  // The search starts at index 1, so "=C:=C:\dir" gives the name "=C:".
  const std::size_t eq = entry.empty() ? std::string::npos : entry.find('=', 1);
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool CheckName(const std::string& name, std::string* problem) {
  if (name.empty()) {
    *problem = "an environment variable needs a name";
    return false;
  }
  // Searching from index 1 lets a leading '=' through, as in "=C:".
  if (name.find('=', 1) != std::string::npos || name.find('\0') != std::string::npos) {
    *problem = "\"" + name + "\" is no environment variable name: it holds '=' or NUL";
    return false;
  }
  return true;
}

std::vector<std::string> ApplyChanges(std::vector<std::string> entries,
                                      const std::vector<EnvironmentChange>& changes) {
  for (const EnvironmentChange& change : changes) {
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return Named(e, change.name); });
    if (first == entries.end()) {
      if (!change.remove) entries.push_back(change.name + "=" + change.value);
      continue;
    }
    if (!change.remove) *first = change.name + "=" + change.value;
    // When setting, the first match has already been overwritten and is kept, so only later
    // duplicates are erased. When removing, the erase starts at the first match. For example,
    // [A=1, a=2] with A set to 3 gives [A=3].
    const auto from = change.remove ? first : first + 1;
    entries.erase(std::remove_if(from, entries.end(),
                                 [&](const std::string& e) { return Named(e, change.name); }),
                  entries.end());
  }
  return entries;
}

std::vector<std::string> JobEntries(const JobEnvironment& job,
                                    const std::vector<std::string>& hostEntries) {
  return ApplyChanges(job.inherit ? hostEntries : std::vector<std::string>(), job.changes);
}

bool FindValue(const std::vector<std::string>& entries, const std::string& name,
               std::string* value) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const std::string& entry) { return Named(entry, name); });
  if (found == entries.end()) return false;
  *value = name.size() < found->size() ? found->substr(name.size() + 1) : std::string();
  return true;
}

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  // With no entries the loop adds nothing, so this NUL and the final one make up the two.
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

}  // namespace ntagent::host
