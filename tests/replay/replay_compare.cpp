// replay_compare: compares the simulated and the real runs of the replay.
//
//   replay_compare [--real=DIR] [--platform=FILE] [--report=FILE ...]
//                  [--verdicts=FILE] SCENARIO_DIR [LABEL]
//
// SCENARIO_DIR holds replay_sim's index, NNNN.setup and NNNN.sim (and
// NNNN.legacy where legacy delete semantics change the observation); the
// driver's NNNN.real are there too, or in --real. --platform names the
// driver's platform.txt: the rules of docs/wine-vs-windows.md explain a
// difference only on wine.
//
// Without --report every difference is printed, one block per scenario
// (texts cut at 200 characters). With it, one line per differing scenario
// is printed and the report file gets the platform, the scenarios not
// settable here and every difference in full: the first --report that can
// be written, whose name is printed last. Both end with
//   [LABEL: ]N scenarios, N agree, N differ (N of them explained); N not settable here
// --verdicts writes "NNNN NAME agree|differ|explained|not-settable|not-run
// [REASON]" per scenario, for a comparison of two runs.
//
// Exit status 1 when a difference is not explained, 2 when it cannot read
// its input.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compare.h"
#include "observe.h"

namespace {

// Texts shown in a difference printed without a report are cut here.
constexpr std::size_t kShownText = 200;

bool ReadText(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  text->clear();
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0) text->append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  return std::fclose(file) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const replay::Line& line : replay::Lines(text))
    lines.push_back(line.value.empty() ? line.key : line.key + " " + line.value);
  return lines;
}

// "record, flag": the keys the difference lines name.
std::string KeysOf(const std::vector<std::string>& lines) {
  std::string keys;
  for (const std::string& line : lines) {
    const std::size_t end = line.find_first_of(": ", 2);
    const std::string key = line.substr(2, end == std::string::npos ? end : end - 2);
    if (keys.find(key) == std::string::npos) keys += (keys.empty() ? "" : ", ") + key;
  }
  return keys;
}

struct Options {
  std::string scenarios;
  std::string real;
  std::string platform;
  std::vector<std::string> reports;
  std::string verdicts;
  std::string label;
};

bool Parse(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto take = [&arg](const char* prefix, std::string* value) {
      const std::string p = prefix;
      if (arg.compare(0, p.size(), p) != 0) return false;
      *value = arg.substr(p.size());
      return true;
    };
    std::string report;
    if (take("--report=", &report)) {
      options->reports.push_back(report);
      continue;
    }
    if (take("--real=", &options->real) || take("--platform=", &options->platform) ||
        take("--verdicts=", &options->verdicts))
      continue;
    if (arg.compare(0, 2, "--") == 0) return false;
    positional.push_back(arg);
  }
  if (positional.empty() || positional.size() > 2) return false;
  options->scenarios = positional[0];
  if (positional.size() == 2) options->label = positional[1];
  if (options->real.empty()) options->real = options->scenarios;
  return true;
}

// What the scenarios came to, and what is printed and reported of them.
struct Tally {
  int total = 0;
  int agree = 0;
  int differ = 0;
  int explained = 0;
  int notSettable = 0;
  std::map<std::string, int> reasons;  // why not settable, by kind
  std::string notSettableLines;
  std::string differences;  // every difference in full
  std::string verdicts;

  std::string Summary(const std::string& label) const {
    std::string text = label.empty() ? std::string() : label + ": ";
    text += std::to_string(total) + " scenarios, " + std::to_string(agree) + " agree, " +
            std::to_string(differ) + " differ (" + std::to_string(explained) +
            " of them explained); " + std::to_string(notSettable) + " not settable here";
    return text;
  }
  std::string Reasons() const {
    std::string text;
    for (const auto& reason : reasons) {
      if (!text.empty()) text += ", ";
      text += reason.first + " " + std::to_string(reason.second);
    }
    return text;
  }
};

// Counts one scenario's verdict and prints what differs: one line when a
// report takes the whole, else the whole with long texts cut.
void Count(const std::string& who, const replay::Verdict& verdict, const std::string& sim,
           const std::string* real, bool reporting, Tally* tally) {
  switch (verdict.kind) {
    case replay::Verdict::kAgree:
      ++tally->total;
      ++tally->agree;
      tally->verdicts += who + " agree\n";
      return;
    case replay::Verdict::kNotSettable:
      ++tally->notSettable;
      ++tally->reasons[verdict.reason.substr(0, verdict.reason.find(':'))];
      tally->notSettableLines += "  " + who + ": " + verdict.reason + "\n";
      tally->verdicts += who + " not-settable " + verdict.reason + "\n";
      return;
    case replay::Verdict::kNotRun:
    case replay::Verdict::kDiffer:
      break;
  }
  ++tally->total;
  ++tally->differ;
  if (verdict.Explained()) ++tally->explained;
  if (real == nullptr) {
    tally->verdicts += who + " not-run\n";
    tally->differences += who + ": not run on the platform\n";
    std::printf("%s: not run on the platform\n", who.c_str());
    return;
  }
  const std::string explanation =
      verdict.Explained() ? " (explained: " + verdict.reason + ")" : std::string();
  tally->verdicts +=
      who + (verdict.Explained() ? " explained " + verdict.reason : " differ") + "\n";
  tally->differences += who + ":" + explanation + "\n";
  for (const std::string& difference : verdict.lines) tally->differences += difference + "\n";
  if (reporting) {
    std::printf("%s: %s%s\n", who.c_str(), KeysOf(verdict.lines).c_str(),
                verdict.Explained() ? explanation.c_str() : " (not explained)");
    return;
  }
  std::printf("%s:%s\n", who.c_str(), explanation.c_str());
  for (const std::string& difference :
       replay::Differences(replay::ReadItems(sim), replay::ReadItems(*real), kShownText))
    std::printf("%s\n", difference.c_str());
}

// The report a user sends back, with Windows line ends.
std::string Report(const replay::Platform& platform, const Tally& tally,
                   const std::string& summary) {
  std::string body = "ntagent conformance report\n\n";
  for (const std::string& line : platform.lines) body += line + "\n";
  body += "\n" + summary + "\n";
  if (tally.notSettable != 0)
    body += "\nNot settable here (" + tally.Reasons() + "):\n" + tally.notSettableLines;
  if (tally.differ != 0) body += "\nDifferences, in full:\n" + tally.differences;
  std::string report;
  for (char c : body) {
    if (c == '\n') report += '\r';
    report += c;
  }
  return report;
}

// Judges every scenario the index lists as replayed. False when a file of
// the scenarios cannot be read.
bool JudgeAll(const Options& options, const replay::Platform& platform, const std::string& index,
              Tally* tally) {
  for (const std::string& line : SplitLines(index)) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.compare(first + 1, second - first - 1, "replay") != 0)
      continue;
    const std::string number = line.substr(0, first);
    const std::string name = line.substr(second + 1, line.find(' ', second + 1) - second - 1);
    const std::string base = options.scenarios + "/" + number;
    std::string setup;
    std::string sim;
    std::string legacy;
    if (!ReadText(base + ".setup", &setup) || !ReadText(base + ".sim", &sim)) {
      (void)std::fprintf(stderr, "replay_compare: cannot read %s.setup or .sim\n", base.c_str());
      return false;
    }
    (void)ReadText(base + ".legacy", &legacy);
    std::string real;
    const bool ran = ReadText(options.real + "/" + number + ".real", &real);
    const replay::Verdict verdict =
        replay::Judge(SplitLines(setup), replay::ReadItems(sim), replay::ReadItems(legacy),
                      ran ? &real : nullptr, platform);
    std::string who = number;
    who += ' ';
    who += name;
    Count(who, verdict, sim, ran ? &real : nullptr, !options.reports.empty(), tally);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    (void)std::fprintf(stderr,
                       "usage: replay_compare [--real=DIR] [--platform=FILE] [--report=FILE ...] "
                       "[--verdicts=FILE] SCENARIO_DIR [LABEL]\n");
    return 2;
  }
  std::string text;
  replay::Platform platform;
  if (!options.platform.empty()) {
    if (!ReadText(options.platform, &text)) {
      (void)std::fprintf(stderr, "replay_compare: cannot read %s\n", options.platform.c_str());
      return 2;
    }
    platform = replay::ReadPlatform(text);
  }
  std::string index;
  if (!ReadText(options.scenarios + "/index", &index)) {
    (void)std::fprintf(stderr, "replay_compare: cannot read %s/index\n", options.scenarios.c_str());
    return 2;
  }
  Tally tally;
  if (!JudgeAll(options, platform, index, &tally)) return 2;
  const std::string summary = tally.Summary(options.label);
  std::string written;
  if (!options.reports.empty()) {
    const std::string report = Report(platform, tally, summary);
    const auto it =
        std::find_if(options.reports.begin(), options.reports.end(),
                     [&report](const std::string& path) { return WriteText(path, report); });
    if (it == options.reports.end()) {
      (void)std::fprintf(stderr, "replay_compare: cannot write %s\n", options.reports[0].c_str());
      return 2;
    }
    written = *it;
  }
  if (!options.verdicts.empty() && !WriteText(options.verdicts, tally.verdicts)) {
    (void)std::fprintf(stderr, "replay_compare: cannot write %s\n", options.verdicts.c_str());
    return 2;
  }
  if (tally.notSettable != 0 && !written.empty())
    std::printf("not settable here: %d (%s)\n", tally.notSettable, tally.Reasons().c_str());
  std::printf("%s\n", summary.c_str());
  if (!written.empty()) std::printf("report: %s\n", written.c_str());
  return tally.differ > tally.explained ? 1 : 0;
}
