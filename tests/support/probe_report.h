// The probe fixture's report, read back: one block per start of the probe,
// each line "key=value". An env: line's key runs to the '=' after the name
// (which may itself begin with '=', as "=C:" does); a noenv: line, and any
// line without '=', is a key alone.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ntagent::support {

struct ProbeReport {
  std::map<std::string, std::string> fields;                 // the first line of each key
  std::vector<std::pair<std::string, std::string>> entries;  // every line, in order
  std::vector<std::string> lines;                            // as written, for messages

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The key's value; "<no KEY>" when the report has none, so a message says so.
  std::string Get(const std::string& key) const;
  // The key's value; empty when the report has none.
  std::string Value(const std::string& key) const;
  // The values of every line with the key (envhex=, say), in order.
  std::vector<std::string> All(const std::string& key) const;
};

// The reports in the file at `path`, in the order the probe wrote them, each
// begun by a `header` line; none when the file cannot be read. (The wide
// probe's reports begin "--- wide probe".)
std::vector<ProbeReport> ReadProbeReports(const std::string& path,
                                          const std::string& header = "--- probe");
// The reports as text for a failure message.
std::string Describe(const std::vector<ProbeReport>& reports);

}  // namespace ntagent::support
