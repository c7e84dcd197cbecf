// The comparison of the replay's two halves: what the simulated NT observed
// (NNNN.sim) against what the real platform observed (NNNN.real), and the
// rules that explain a difference the platform is known to make. Portable
// C++: replay_compare runs natively for scripts/replay.sh and as a Windows
// program in the conformance pack.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace replay {

// An observation: each key with its values in the order written.
using Items = std::map<std::string, std::vector<std::string>>;

Items ReadItems(const std::string& text);

// A value as a reader wants it: hex texts decoded and quoted (printable
// ASCII kept, other bytes as \xNN), a long record as its length. `limit`
// cuts a decoded text (not a path) to that many characters; 0 keeps it whole.
std::string Show(const std::string& key, const std::string& value, std::size_t limit);

// The text with every byte that is no printable ASCII as \xNN.
std::string Printable(const std::string& text);

// Every difference a host or the program could see, one line each
// ("  key: sim ..., real ..."); empty when the two agree. The case of the
// image path is the platform's to choose, so it is compared folded.
std::vector<std::string> Differences(const Items& sim, const Items& real, std::size_t limit);

// What the platform under test is, as the driver measured it
// (platform.txt, "key value" lines): wine or Windows, and whether deleting
// a file another process holds keeps its name until the holder lets go.
struct Platform {
  bool wine = false;
  bool legacyDelete = false;
  std::vector<std::string> lines;  // as read, for the report
};
Platform ReadPlatform(const std::string& text);

// The rule of docs/wine-vs-windows.md that explains the difference between
// `sim` and `real` for the scenario set up by `setup` (its lines), or "".
// These hold on wine only: on Windows they would be findings.
std::string WineDifference(const std::vector<std::string>& setup, const Items& sim,
                           const Items& real);

// One scenario's outcome.
struct Verdict {
  enum Kind { kAgree, kDiffer, kNotSettable, kNotRun } kind = kAgree;
  std::string reason;              // the rule that explains a difference, or why not settable
  std::vector<std::string> lines;  // the differences, whole
  bool Explained() const { return kind == kDiffer && !reason.empty(); }
};

// Judges a scenario. `legacy` is the observation under legacy delete
// semantics when it differs from `sim` (else empty): a platform that
// deletes that way is expected to show it.
Verdict Judge(const std::vector<std::string>& setup, const Items& sim, const Items& legacy,
              const std::string* real, const Platform& platform);

}  // namespace replay
