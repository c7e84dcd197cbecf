/*
 * Splits a CRLF-separated file into reports, each begun by a header line. Each later line is
 * parsed into a key and a value, which go both into a first-wins map and into an ordered list.
 * Lines before the first header and "--- end" lines are dropped.
 */
#include "tests/support/probe_report.h"

#include <sstream>

#include "host/files.h"

namespace ntagent::support {

namespace {

void AddLine(ProbeReport* report, const std::string& line) {
  report->lines.push_back(line);
  // Searching from index 5 on env: lines makes "env:=C:=x" split at index 7, into key "env:=C:"
  // and value "x", and not at the '=' at index 4.
  const std::size_t from = line.compare(0, 4, "env:") == 0 ? 5 : 0;
  const std::size_t eq =
      line.compare(0, 6, "noenv:") == 0 ? std::string::npos : line.find('=', from);
  std::pair<std::string, std::string> entry(line, std::string());
  if (eq != std::string::npos) entry = {line.substr(0, eq), line.substr(eq + 1)};
  // emplace keeps the first value when a key repeats, while entries keeps every line.
  report->fields.emplace(entry);
  report->entries.push_back(entry);
}

}  // namespace

std::string ProbeReport::Get(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string("<no " + key + ">") : it->second;
}

std::string ProbeReport::Value(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::vector<std::string> ProbeReport::All(const std::string& key) const {
  std::vector<std::string> values;
  for (const auto& entry : entries) {
    if (entry.first == key) values.push_back(entry.second);
  }
  return values;
}

std::vector<ProbeReport> ReadProbeReports(const std::string& path, const std::string& header) {
  std::vector<ProbeReport> reports;
  std::string text;
  if (!host::ReadWholeFile(path, &text)) return reports;
  std::size_t at = 0;
  ProbeReport* current = nullptr;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // A last line without CRLF also moves at past the text's size, which ends the loop.
    at = end + 2;
    if (line == header) {
      reports.emplace_back();
      current = &reports.back();
    } else if (current != nullptr && line != "--- end") {
      AddLine(current, line);
    }
  }
  return reports;
}

std::string Describe(const std::vector<ProbeReport>& reports) {
  std::ostringstream out;
  out << reports.size() << " probe report(s)\n";
  for (const ProbeReport& report : reports) {
    out << "  ---\n";
    for (const std::string& line : report.lines) out << "  " << line << "\n";
  }
  return out.str();
}

}  // namespace ntagent::support
