// A minimal host on the ntagent host library: runs one program through the
// agent and reports the outcome, the way any program that hands work to
// ntagent does it.
//
//   host.exe [--agent PATH] PROGRAM [ARG ...]
//
// Build it with MinGW-w64 from the release's kit/ folder (one line):
//   i686-w64-mingw32-g++ -std=c++17 -municode -static -Ikit -o host.exe
//     examples/host.cpp kit/host/*.cpp kit/launch/path_walk.cpp
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/command_text.h"
#include "host/outcome.h"
#include "host/windows_run.h"

namespace host = ntagent::host;

// The job could not be run at all: the code a command-line host ends with.
constexpr int kExitNoJob = static_cast<int>(host::kHostExitAgentFailed);

int wmain(int argc, wchar_t** argv) {
  // The job's folder is removed even if this host is ended outright.
  if (host::FolderGuardRequested()) return host::RunFolderGuard();

  // 1. The words, in the ANSI code page the record holds; never '?'.
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    if (!host::AnsiFromWide(argv[i], &word)) {
      (void)std::fprintf(stderr, "host: word %d holds a character the ANSI code page cannot hold\n",
                         i);
      return kExitNoJob;
    }
    words.push_back(word);
  }
  host::RunRequest request;
  request.agentPath = host::ExecutableDir() + "ntagent.exe";
  if (words.size() >= 2 && words[0] == "--agent") {
    request.agentPath = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words[0].empty()) {
    (void)std::fprintf(stderr, "usage: host [--agent PATH] PROGRAM [ARG ...]\n");
    return kExitNoJob;
  }

  // 2. The argument text, by the rule of the file the agent will start.
  request.job.program = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  const std::string found = host::FindProgramOnDisk(request.job.program, "");
  const host::TextRule rule = host::RuleFor(false, request.job.program, found);
  std::string problem;
  if (!host::ArgumentText(rule, request.job.program, args, &request.job.arguments, &problem)) {
    (void)std::fprintf(stderr, "host: %s\n", problem.c_str());
    return kExitNoJob;
  }

  // 3. Run it: record, flag file, agent in a job object, a blocking wait.
  request.guardFolder = true;
  const host::RunResult result = host::RunJob(request);
  if (!result.prepared) {
    (void)std::fprintf(stderr, "host: %s\n", result.problem.c_str());
    return kExitNoJob;
  }

  // 4. The outcome as a value, then in words.
  const host::Outcome outcome = host::Classify(result.seen);
  host::OutcomeContext context;
  context.agentPath = request.agentPath;
  if (!outcome.agentStarted) context.startErrorText = host::SystemMessage(outcome.startError);
  std::printf("%s\n", host::Describe(outcome, context).c_str());
  return static_cast<int>(outcome.hostExitCode);
}
