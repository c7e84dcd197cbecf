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
    // Another process holds the flag file with delete sharing, as virus
    // scanners do: the job succeeds under either delete semantics.
    {"HeldFlag", "flag file held with delete sharing", "Hrwd C:\\JOBS\\job.flg\nAa b\n", true},
    // Names in UTF-8 whose bytes, top bit dropped, would read as a blank and
    // a dot (Р, Ю), a quote (Т), a semicolon (л): the ANSI agent takes them
    // as bytes of its code page, the UTF-8 agent as the characters they are.
    {"Utf8Names", "names in UTF-8",
     "fp C:\\Ωμέγα Р\\пробаЮ.exe\nWC:\\Ωμέγα Р\nPпробаЮ\n"
     "AЖук \"два слова\" Тл 日本😀\n",
     true},
};

// The modes of the simulated NT the matrices, the fuzz target and the
// native replay run every job under: how a held file is deleted, how a
// started program's runtime reads the handle block, and which agent runs in
// which code page. Two platforms cover the first two: Windows 10 and later,
// and an older Windows (or wine); each runs the ANSI agent in the Western
// code page and the UTF-8 agent in UTF-8 (wine 8 honours its manifest too).
struct PlatformMode {
  sim::DeleteSemantics deletes;
  sim::BlockReading reading;
  Flavour flavour;
  const char* name;  // for a report
  const char* id;    // its part of a test name
};
inline constexpr PlatformMode kPlatformModes[] = {
    {sim::DeleteSemantics::Posix, sim::BlockReading::Ucrt, Flavour::kAnsi, "POSIX delete, UCRT",
     "POSIXDeleteUCRT"},
    {sim::DeleteSemantics::Legacy, sim::BlockReading::Msvcrt, Flavour::kAnsi,
     "legacy delete, msvcrt", "LegacyDeleteMsvcrt"},
    {sim::DeleteSemantics::Posix, sim::BlockReading::Ucrt, Flavour::kUtf8,
     "POSIX delete, UCRT, UTF-8 agent", "POSIXDeleteUCRTUTF8Agent"},
    {sim::DeleteSemantics::Legacy, sim::BlockReading::Msvcrt, Flavour::kUtf8,
     "legacy delete, msvcrt, UTF-8 agent", "LegacyDeleteMsvcrtUTF8Agent"},
};
// Puts the machine in `mode` from the next Prepare on (a scenario's own D
// and C lines still win).
inline void UseMode(const PlatformMode& mode) {
  sim::SetDeleteSemantics(mode.deletes);
  sim::SetBlockReading(mode.reading);
  UseFlavour(mode.flavour);
  sim::SetCodePage(mode.flavour == Flavour::kUtf8 ? nt::kCodePageUtf8 : sim::kCodePageWestern);
}
inline void UseDefaultMode() {
  UseMode(kPlatformModes[0]);
}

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
