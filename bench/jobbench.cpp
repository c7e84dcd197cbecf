// jobbench: what a job through the agent costs, next to the least it could.
//
// Rounds of interleaved scenarios, each timed with the performance counter:
//   A  the host starts the child directly and waits for it;
//   B  a job through the agent: record written, flag file created, agent
//      started on the record, wait until it has ended and the flag file is
//      gone, record read back; the agent starts the child by its full path;
//   C  B with the shell flag set (the agent runs the child through COMSPEC);
//   D  the host runs "cmd /c child" itself;
//   E  B with the floor agent, which does only what the protocol needs.
// and, when their programs are beside this one, other builds for comparison:
//   F  E with the floor started through main() and the C runtime start-up.
// Process starts vary a lot from one to the next, so only medians, spreads
// and ratios of whole runs mean anything.
//
// The parts: jobbench_options.cpp (the command line), jobbench_host.cpp (the
// host side, through the host library), jobbench_stats.* (the statistics),
// jobbench_ops.cpp (--ops) and jobbench_parallel.cpp (--parallel).
#include "jobbench.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/command_text.h"
#include "host/files.h"
#include "jobbench_stats.h"

namespace jobbench {

namespace {

// One job as a host runs it; the time covers everything the host does.
double RunJob(const Setup& setup, const std::string& agent, bool shell) {
  JobRecord record = MakeRecord(setup, setup.flagPath, shell);
  std::string commandLine = JobCommandLine(agent, setup.recordPath);
  double start = NowTicks();
  WriteJob(setup.recordPath, setup.flagPath, record);
  DWORD agentExit = StartAndWait(setup, agent.c_str(), commandLine);
  CheckJob(agent, agentExit, setup.recordPath, setup.flagPath);
  double end = NowTicks();
  DeleteFileA(setup.flagPath.c_str());
  return (end - start) / setup.ticksPerMs;
}

double RunBare(const Setup& setup) {
  double start = NowTicks();
  DWORD exitCode =
      StartAndWait(setup, setup.child.c_str(), ntagent::host::QuoteArgument(setup.child));
  double end = NowTicks();
  if (exitCode != 0) Fail("child exit code", std::to_string(exitCode));
  return (end - start) / setup.ticksPerMs;
}

double RunCmd(const Setup& setup) {
  double start = NowTicks();
  DWORD exitCode =
      StartAndWait(setup, nullptr, "cmd /c " + ntagent::host::QuoteArgument(setup.child));
  double end = NowTicks();
  if (exitCode != 0) Fail("cmd /c child exit code", std::to_string(exitCode));
  return (end - start) / setup.ticksPerMs;
}

enum class Kind { kBare, kJob, kShellJob, kCmd };

struct Scenario {
  char letter;
  Kind kind;
  const char* program;  // the agent a job goes through, beside jobbench
  const char* title;
  bool optional;  // left out when its program is not there
  std::string path;
  std::vector<double> times;
};

double RunScenario(const Setup& setup, const Scenario& scenario) {
  switch (scenario.kind) {
    case Kind::kBare:
      return RunBare(setup);
    case Kind::kCmd:
      return RunCmd(setup);
    case Kind::kJob:
      return RunJob(setup, scenario.path, false);
    case Kind::kShellJob:
      return RunJob(setup, scenario.path, true);
  }
  return 0.0;
}

// The agent against the floor, N jobs at a time.
int ParallelMain(const Options& options) {
  auto program = [&](char letter, const char* name) {
    std::string path = ProgramPath(options.programs[letter - 'A'], name);
    if (!ntagent::host::PathExists(path)) Fail("missing", path);
    return path;
  };
  const std::string agent = program('B', "ntagent.exe");
  const std::string floor = program('E', "floor_agent.exe");
  Setup setup = MakeSetup(options);
  std::printf("jobbench: %d at a time, %d rounds (+%d warm-up)\n  agent  %s\n  floor  %s\n",
              options.parallel, options.rounds, options.warmup, agent.c_str(), floor.c_str());
  std::fflush(stdout);
  int result = RunParallel(setup, options, agent, floor);
  EndSetup(setup, options);
  return result;
}

// The scenarios the options select, each with its program found.
std::vector<Scenario*> SelectScenarios(const Options& options, std::vector<Scenario>& scenarios) {
  std::vector<Scenario*> active;
  for (Scenario& scenario : scenarios) {
    if (!options.only.empty() && options.only.find(scenario.letter) == std::string::npos) continue;
    if (scenario.program != nullptr) {
      scenario.path = ProgramPath(options.programs[scenario.letter - 'A'], scenario.program);
      if (!ntagent::host::PathExists(scenario.path)) {
        if (scenario.optional && options.only.empty()) continue;
        Fail("missing", scenario.path);
      }
    }
    active.push_back(&scenario);
  }
  if (active.empty()) Fail("no scenario selected", options.only);
  return active;
}

void PrintHeading(const Setup& setup, const Options& options,
                  const std::vector<Scenario*>& active) {
  std::printf("jobbench: %d rounds (+%d warm-up), order %s, child standard handles %s\n",
              options.rounds, options.warmup, options.rotate ? "rotating" : "fixed",
              options.inheritStd ? "inherited" : "NUL");
  std::printf("  child  %s\n  jobs   %s\n", setup.child.c_str(), setup.folder.c_str());
  for (Scenario* scenario : active) {
    if (scenario->kind == Kind::kJob) {
      std::printf("  %c      %s\n", scenario->letter, scenario->path.c_str());
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The warm-up rounds (negative) and the measured ones, interleaved.
void RunRounds(const Setup& setup, const Options& options, const std::vector<Scenario*>& active) {
  std::size_t count = active.size();
  for (int round = -options.warmup; round < options.rounds; ++round) {
    std::size_t shift = options.rotate && round > 0 ? static_cast<std::size_t>(round) % count : 0;
    for (std::size_t k = 0; k < count; ++k) {
      Scenario& scenario = *active[(k + shift) % count];
      double ms = RunScenario(setup, scenario);
      if (round >= 0) scenario.times.push_back(ms);
    }
    if (options.raw && round >= 0) {
      std::printf("round %3d:", round);
      for (Scenario* scenario : active)
        std::printf("  %c %7.2f", scenario->letter, scenario->times.back());
      std::printf("\n");
    }
  }
}

void PrintResults(const std::vector<Scenario>& scenarios, const std::vector<Scenario*>& active) {
  std::printf("%-40s %4s %8s %8s %8s %8s %8s %8s   (ms)\n", "scenario", "n", "median", "p10", "p25",
              "p75", "p90", "min");
  for (Scenario* scenario : active) {
    std::vector<double> sorted = scenario->times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%c %-38s %4zu %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", scenario->letter,
                scenario->title, sorted.size(), Percentile(sorted, 0.5), Percentile(sorted, 0.1),
                Percentile(sorted, 0.25), Percentile(sorted, 0.75), Percentile(sorted, 0.9),
                sorted.front());
  }

  auto times = [&](char letter) -> const std::vector<double>& {
    return scenarios[static_cast<std::size_t>(letter - 'A')].times;
  };
  std::printf("\nratio  of medians  median per round  90%% bootstrap interval  of p10s\n");
  const char* pairs[][2] = {{"B/E", "BE"}, {"C/B", "CB"}, {"B/A", "BA"},
                            {"D/A", "DA"}, {"E/A", "EA"}, {"F/E", "FE"}};
  for (const auto& pair : pairs) {
    const std::vector<double>& top = times(pair[1][0]);
    const std::vector<double>& bottom = times(pair[1][1]);
    if (!top.empty() && !bottom.empty()) PrintRatio(pair[0], top, bottom);
  }
}

}  // namespace

}  // namespace jobbench

int main(int argc, char** argv) {
  using namespace jobbench;
  const Options options = ParseOptions(argc, argv);
  if (options.parallel > 0) return ParallelMain(options);
  std::vector<Scenario> scenarios = {
      {'A', Kind::kBare, nullptr, "bare start of the child", false, {}, {}},
      {'B', Kind::kJob, "ntagent.exe", "job through ntagent", false, {}, {}},
      {'C', Kind::kShellJob, "ntagent.exe", "shell job through ntagent", false, {}, {}},
      {'D', Kind::kCmd, nullptr, "cmd /c child", false, {}, {}},
      {'E', Kind::kJob, "floor_agent.exe", "job through the floor agent", false, {}, {}},
      {'F', Kind::kJob, "floor_crt.exe", "floor with the C runtime start-up", true, {}, {}},
  };
  const std::vector<Scenario*> active = SelectScenarios(options, scenarios);

  // The job folder is made only once every program has been found.
  Setup setup = MakeSetup(options);
  if (options.ops) {
    int result = RunOps(setup, std::max(options.rounds, 200));
    EndSetup(setup, options);
    return result;
  }
  PrintHeading(setup, options, active);
  RunRounds(setup, options, active);
  PrintResults(scenarios, active);
  EndSetup(setup, options);
  return 0;
}
