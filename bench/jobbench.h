// jobbench's parts: its options, the host side every scenario shares, the
// scenarios' timing (jobbench.cpp), --ops (jobbench_ops.cpp) and
// --parallel (jobbench_parallel.cpp).
#pragma once

#include <windows.h>

#include <string>

#include "job/job_record.h"

namespace jobbench {

struct Options {
  int rounds = 50;
  int warmup = 3;
  bool rotate = false;
  bool raw = false;
  bool inheritStd = false;
  bool ops = false;
  std::string only;         // scenario letters to run; empty for all
  std::string programs[7];  // by scenario letter; empty for the default
  std::string child;
  std::string folder;
  int parallel = 0;        // --parallel: jobs at a time; 0 for the scenarios
  int batch = 0;           // jobs per batch; 0 for the default
  std::string serverStat;  // the wine server's /proc stat file, as a path here
};

// Reads the command line; prints the usage and exits on a wrong one.
Options ParseOptions(int argc, char** argv);

// Paths and handles every scenario shares.
struct Setup {
  std::string child;
  std::string recordPath;
  std::string flagPath;
  std::string folder;
  HANDLE nul = INVALID_HANDLE_VALUE;  // the children's standard handles
  bool inheritStd = false;
  double ticksPerMs = 1.0;
};

// Says what failed (with GetLastError's code) and exits with 2.
[[noreturn]] void Fail(const char* what, const std::string& detail);
double NowTicks();
// `path` made absolute; fails when it cannot be.
std::string FullPath(const std::string& path);
// The full path of the program `chosen` names, or of `name` beside jobbench
// when `chosen` is empty.
std::string ProgramPath(const std::string& chosen, const char* name);
// The child, the job folder (made) and the NUL handle.
Setup MakeSetup(const Options& options);
// Removes what MakeSetup made.
void EndSetup(const Setup& setup, const Options& options);

// Starts a process with the benchmark's standard handles and waits for it;
// its exit code.
DWORD StartAndWait(const Setup& setup, const char* application, const std::string& commandLine);
// The command line that starts `agent` on the record at `recordPath`.
std::string JobCommandLine(const std::string& agent, const std::string& recordPath);
// The record of a job that runs the child, with `flagPath` as its flag file.
JobRecord MakeRecord(const Setup& setup, const std::string& flagPath, bool shell);
// Writes the record and creates the flag file, as a host hands a job over.
void WriteJob(const std::string& recordPath, const std::string& flagPath, const JobRecord& record);
// The job `agent` ran (ending with `agentExit`) succeeded: the flag file is
// gone and the record holds the program's success. Fails otherwise.
void CheckJob(const std::string& agent, DWORD agentExit, const std::string& recordPath,
              const std::string& flagPath);

int RunOps(const Setup& setup, int rounds);
int RunParallel(const Setup& setup, const Options& options, const std::string& agent,
                const std::string& floor);

}  // namespace jobbench
