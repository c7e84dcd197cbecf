// A job's environment: the host's own, that with changes, or one given
// whole. The agent is started with it, so its program search (PATH, and
// COMSPEC in shell mode) and the program both see it. Names compare without
// regard to ASCII case, as Windows compares them; a name may begin with '='
// (Windows keeps each drive's directory under "=C:" and the like).
#pragma once

#include <string>
#include <vector>

namespace ntagent::host {

// Set `name` to `value`, or remove `name`.
struct EnvironmentChange {
  std::string name;
  std::string value;
  bool remove = false;
};

struct JobEnvironment {
  // Start from the host's own environment; false: from an empty one.
  bool inherit = true;
  // Applied in order (ApplyChanges).
  std::vector<EnvironmentChange> changes;
};

// The environment `entries` ("NAME=value" texts) are, whole.
JobEnvironment WholeEnvironment(const std::vector<std::string>& entries);

// The name of a "NAME=value" entry: up to the first '=' after its first
// character (the whole text when there is none).
std::string EntryName(const std::string& entry);

// Whether two names are the same to Windows (ASCII letters without regard
// to case).
bool SameName(const std::string& a, const std::string& b);

// Whether `name` can be set or removed: not empty, no '=' after its first
// character, no NUL. False with `problem` saying why.
bool CheckName(const std::string& name, std::string* problem);

// `entries` with `changes` applied in order. Setting a name replaces its
// first entry where it stands (or appends one) and drops any later entry of
// the same name; removing one drops every entry of that name.
std::vector<std::string> ApplyChanges(std::vector<std::string> entries,
                                      const std::vector<EnvironmentChange>& changes);

// The environment `job` gives, from the host's own `hostEntries`.
std::vector<std::string> JobEntries(const JobEnvironment& job,
                                    const std::vector<std::string>& hostEntries);

// The value of the first entry named `name`; false when there is none.
bool FindValue(const std::vector<std::string>& entries, const std::string& name,
               std::string* value);

// The entries as the block CreateProcess takes: each text and its NUL, then
// one more NUL (two for an empty environment).
std::string EnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace ntagent::host
