// The machine and the jobs the call-by-call matrices record: the crash
// matrix kills the agent after each call of every job here, the fault
// matrix fails each call of the jobs marked for it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace agent_scenario {

// The program in the agent's directory (a 32-bit and a 64-bit one) and in a
// work directory, the command interpreter, and a few lines of standard input
// for the prompts.
inline constexpr const char* kMatrixMachine =
    "fp C:\\AGENT\\prog.exe\n"
    "fp6 C:\\AGENT\\prog64.exe\n"
    "fp C:\\WORK\\prog.exe\n"
    "fp C:\\WINDOWS\\cmd.exe\n"
    "eCOMSPEC=C:\\WINDOWS\\cmd.exe\n"
    "ePATH=C:\\BIN;C:\\WINDOWS\n"
    "x3\n"
    "iabc\n"
    "i\n";

struct MatrixJob {
  const char* id;     // its part of a test name
  const char* what;   // for a report
  const char* lines;  // the job, after kMatrixMachine
  bool faults;        // also failed call by call (a job that succeeds)
};

inline constexpr MatrixJob kMatrixJobs[] = {
    {"Plain", "plain", "Aa b\n", true},
    {"Shell", "shell mode", "U1\nAa b\n", true},
    {"WorkDir", "working directory", "WC:\\WORK\nAa b\n", true},
    {"WorkDirRelativeRecord", "working directory, relative record path", "a40\nWC:\\WORK\nAa b\n",
     false},
    {"Debug", "debug mode", "a11\nWC:\\WORK\nAa b\n", true},
    {"Program64", "64-bit program", "Pprog64\nAa b\n", true},
    {"NotFound", "program not found", "Pnothere\n", false},
    {"BadSignature", "bad signature", "S!wdx\n", false},
    // Cut to one record by the first store: a crash may come before the cut.
    {"LongRecordFile", "record file longer than a record", "L2000\nAa b\n", false},
};

// The jobs the fault matrix fails call by call.
inline std::vector<MatrixJob> FaultMatrixJobs() {
  std::vector<MatrixJob> jobs;
  for (const MatrixJob& job : kMatrixJobs)
    if (job.faults) jobs.push_back(job);
  return jobs;
}

// How a test shows a job.
inline void PrintTo(const MatrixJob& job, std::ostream* out) {
  *out << job.what;
}

// A parameterised test's case name for a job: its id.
struct MatrixJobName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param.id;
  }
};

inline Scenario MatrixScenario(const MatrixJob& job) {
  return Parse(std::string(kMatrixMachine) + job.lines);
}

}  // namespace agent_scenario
