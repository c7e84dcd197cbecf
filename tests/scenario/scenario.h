// The scenario library: whole runs of the agent against the simulated NT,
// described by a small text format, and the checks every run must pass. The
// fuzz target, the matrices and the replay of the corpus share it.
//
//   parse.cpp     the text format -> Scenario
//   machine.cpp   Scenario -> a simulated machine set up for one run (Prepared)
//   checks.cpp    the rules a finished run must hold
//   runner.cpp    one run: set up, run the agent to its exit, check
//   job_fields.h  a job record's fields and bytes
//   jobs.h        the machine and jobs the matrices record
//   matrix_test.h the matrices' GoogleTest fixture
//
// A scenario is a list of lines; the first byte of a line is its tag, the rest
// its value (raw bytes, up to the line break). Unknown tags are ignored, so a
// mutated line does no harm. Numbers are decimal ("-1", "4294967295") or
// "0x" hex.
//
//   record fields    S sig   V ver   F flag file   P program   A args
//                    W work dir   U shell flag   E host lErrorCode
//                    X host lExitCode   (a text as long as its field or
//                    longer fills the field without a terminator)
//   R<off>:<hex>     overwrite record bytes at <off>
//   L<n>             the record file is <n> bytes long (cut or padded)
//   o<kind>          record file: f plain, r read-only, d a directory, m none
//   q<kind>          flag file, same kinds
//   a<form><dbg>[rest]  command line. form 0 no record path, 1 plain,
//                    2 quoted, 3 forward slashes and other case, 4 relative
//                    to the start directory. dbg 0 none, 1 "1", 2 "01",
//                    3 "1 " quoted. rest: further arguments.
//   c<dir>           the agent's start directory (made if missing)
//   e<name=value>    an environment entry, in order
//   f<flags> <path>  a file: p program, d directory, r read-only, 6 (with p)
//                    the program is a 64-bit image
//   r<letter>        add a drive      n<letter>   drive not ready
//   h<in><out><err>[<line>]  standard handle kinds 0 console, 1 file,
//                    2 pipe, 3 invalid, 4 null; line 0: console reads are
//                    not cut at line ends
//   t<code>          standard input fails with <code> once used up
//   g<code>          every write to standard error fails with <code>
//   i<text>          standard input text followed by "\n"
//   I<text>          standard input text
//   x<code>          exit code of every program
//   b<acts>          what a started program does: f removes the flag file,
//                    r makes the record read-only, R removes the record,
//                    a removes the agent's start directory (a running
//                    program's image, and the folders holding it, stay)
//   k<hex>           start-up block bytes
//   z[*]<op> <nth> <code>  make the nth call of op fail (* and every later)
//   w<nth> <bytes>   the nth WriteFile takes only <bytes> bytes
//   H<share> <path>  another process holds the file open (reading) from
//                    before the start until the agent has ended; share: r,
//                    w, d for read, write and delete sharing
//   D<l|p>           delete semantics legacy or POSIX (sim::DeleteSemantics);
//                    without it the machine's current one
//   C<code page>     the process's code page (sim::SetCodePage: 1252, 65001
//                    for UTF-8, ...); without it the machine's current one
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/job_record.h"
#include "scenario/job_fields.h"
#include "sim.h"

namespace agent_scenario {

inline constexpr const char* kAgentDir = "C:\\AGENT";
inline constexpr std::size_t kRecordSize = sizeof(JobRecord);
inline constexpr std::size_t kMaxRecordFile = 4096;
inline constexpr int kMaxNth = 4096;
// Longer inputs are not scenarios: the fuzz target passes them over.
inline constexpr std::size_t kMaxScenarioBytes = 8192;

struct FaultPlan {
  sim::Op op = sim::Op::CreateFileA;
  int nth = 1;
  nt::u32 error = 0;
  bool fromThenOn = false;
};

struct CutWrite {
  int nth = 1;
  nt::u32 accepted = 0;
};

struct FileEntry {
  std::string path;
  bool program = false;
  bool wide = false;  // a 64-bit image
  bool directory = false;
  bool readOnly = false;
};

// What stands at the record's or the flag file's path (o and q lines): its
// letter there.
enum class FileKind : char {
  kPlain = 'f',
  kReadOnly = 'r',
  kDirectory = 'd',
  kNone = 'm',
};

// How the command line names the record (an a line's first digit).
enum class RecordArg {
  kNone,           // 0: not at all
  kPlain,          // 1: C:\JOBS\job.rec
  kQuoted,         // 2: in double quotes
  kOtherSpelling,  // 3: forward slashes and other case
  kRelative,       // 4: relative to the start directory
};

// The second argument after the record path (an a line's second digit).
enum class DebugArg {
  kNone,            // 0: none
  kOne,             // 1: "1", debug mode
  kZeroOne,         // 2: "01"
  kQuotedOneBlank,  // 3: "1 " in quotes
};

// What a started program does (a b line's letters), in order.
enum class Act : char {
  kRemoveFlag = 'f',      // removes the flag file
  kRecordReadOnly = 'r',  // makes the record read-only
  kRemoveRecord = 'R',    // removes the record
  kRemoveStartDir = 'a',  // removes the agent's start directory
};

// Whether `acts` holds `act`.
inline bool Does(const std::vector<Act>& acts, Act act) {
  for (Act a : acts)
    if (a == act) return true;
  return false;
}

// The record's fields (job_fields.h), then the rest of the machine.
struct Scenario : JobFields {
  std::vector<std::pair<std::size_t, std::string>> overlays;
  std::optional<std::size_t> recordLength;
  FileKind recordKind = FileKind::kPlain;
  FileKind flagKind = FileKind::kPlain;
  RecordArg recordArg = RecordArg::kPlain;
  DebugArg debugArg = DebugArg::kNone;
  std::string moreArgs;
  std::string startDir = kAgentDir;
  std::vector<std::string> environment;
  std::vector<FileEntry> files;
  std::vector<char> drives;
  std::vector<char> notReady;
  sim::Stream stdinKind = sim::Stream::Console;
  sim::Stream stdoutKind = sim::Stream::Console;
  sim::Stream stderrKind = sim::Stream::Console;
  bool linePerRead = true;
  nt::u32 stdinReadError = 0;
  nt::u32 stderrWriteError = 0;
  std::string input;
  nt::u32 programExit = 0;
  std::vector<Act> acts;
  std::optional<std::string> startupBlock;
  std::vector<FaultPlan> faults;
  std::vector<CutWrite> shortWrites;
  std::vector<std::pair<std::string, nt::u32>> holds;  // path, sharing
  std::optional<sim::DeleteSemantics> deleteSemantics;
  std::optional<nt::u32> codePage;
};

// Which agent a run starts: the ANSI agent (ProcessEntry) or the UTF-8 agent
// (ProcessEntryUtf8), which looks at the code page first. It stays chosen
// until chosen again; kAnsi at first.
enum class Flavour { kAnsi, kUtf8 };
void UseFlavour(Flavour flavour);
Flavour CurrentFlavour();

// How the agent's process ended on the simulated NT.
enum class Ending {
  kExit,      // through ExitProcess, with `exitCode`
  kCrash,     // killed at the crash point armed (sim::CrashAfterCall)
  kReturned,  // its entry returned without ending the process
  kRefused,   // the simulated NT refused a call: `refusal` says what
};
struct AgentEnd {
  Ending ending = Ending::kReturned;
  nt::u32 exitCode = 0;
  std::string refusal;
};
// Runs the agent of `flavour` on the machine as it stands until its
// process ends.
AgentEnd RunAgentToEnd(Flavour flavour);
// How a run that did not end by ExitProcess ended, for a report; empty for
// one that did.
std::string Unended(const AgentEnd& end);

// Reads a scenario. Never fails: what it cannot read it leaves out.
Scenario Parse(std::string_view text);

// A file the scenario made, with what it held before the run.
struct Tracked {
  std::string path;
  std::string content;
  bool unique = false;  // no other tracked file holds the same bytes
};

// What a started program did to the machine.
struct ProgramEffects {
  std::string startDir;
  std::vector<std::string> watch;  // tracked paths
  bool ran = false;
  std::size_t callIndex = 0;  // the CreateProcessA entry of the call log
  bool recordRemoved = false;
  bool recordLeftReadOnly = false;   // the record is there, read-only, when it returns
  std::vector<std::string> removed;  // watched paths it removed
};

// The machine as the scenario set it up, for the checks after the run.
struct Prepared {
  std::string recordArg;  // the record path as the agent must receive it; "" for none
  bool debug = false;
  std::optional<std::string> host;  // the record file's bytes; nullopt when not a file
  std::string startDir;             // as the machine reports it
  std::vector<Tracked> tracked;
  // The flag file the record names, when the name is certain to mean one
  // tracked file all run long.
  std::optional<std::string> flagTarget;
  bool flagTargetDeletable = false;
  std::vector<FaultPlan> faults;  // those armed
  std::vector<CutWrite> shortWrites;
  std::shared_ptr<ProgramEffects> effects = std::make_shared<ProgramEffects>();
  std::vector<std::string> environment;  // as the process received it
  // Another process holds the flag target: whether it shares deletion.
  std::optional<bool> flagHeldSharingDelete;
  bool recordHeld = false;  // another process holds the record file
  // Whether the flag target was still listed when the agent had ended,
  // before the holders let go (set by the runner).
  std::optional<bool> flagListedAtExit;
};

// A path as the machine resolved it while it was built (current directory
// C:\, no per-drive variables), so it means the same file after the run.
std::string Canonical(const std::string& path);

// Resets the machine and sets it up as the scenario says. Throws
// std::invalid_argument when the scenario asks for something the simulated
// machine cannot hold (a file in the way of a directory, a bad path).
Prepared Prepare(const Scenario& s);

// Every broken rule of the run, one line each; empty when the run held them
// all. `exitCode` is what the agent ended with.
std::vector<std::string> Check(const Scenario& s, const Prepared& p, nt::u32 exitCode);

struct Outcome {
  bool ran = false;  // false: the scenario could not be set up
  nt::u32 exitCode = 0;
  std::vector<std::string> broken;
};

// Sets up the machine, runs the agent to its exit and checks the run.
Outcome RunScenario(const Scenario& s);

// The call log, one call a line, for a report.
std::string DescribeCalls();

}  // namespace agent_scenario
