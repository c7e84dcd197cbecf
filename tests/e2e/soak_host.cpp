// soak_host.exe: many jobs through the agent at once, the way a busy host
// hands them out, each with its own record and flag file in one shared
// folder, and every outcome checked against what that job must give.
//
//   soak_host [--kill SEED] JOBS PARALLEL AGENT PROBE FOLDER
//
// Jobs cycle through plain, shell, working-directory, program-not-found and
// bad-signature jobs; the programs that run are the probe, each told its own
// exit code. A job is wrong when the agent's exit code, the record (when the
// flag file went and at the end), the flag file or the probe's report is not
// what that job must give. Afterwards the folder must hold nothing and no
// agent, probe or interpreter process may be left. Exit code 0 only when
// nothing was wrong and nothing left over.
//
// With --kill, about a quarter of the jobs (chosen from SEED and the job's
// number) run in a job object of their own and are ended by a killer,
// TerminateProcess on the agent or, for a third of them, TerminateJobObject
// on the whole job, at a moment it waits for: soon after the start, once the
// record holds the started marker, while the program runs (it is told to
// wait), once the record holds the outcome, or after a random time. What the
// killer saw just before it struck is the moment the table shows. Once every
// process of the job has ended, the record must be untouched, hold the
// started marker or hold the whole outcome; the flag file may be gone only
// with the outcome; the program never ran before the started marker nor
// more than once; the job leaves no file but its record, flag file and the
// program's report. Then the host removes those, as a host does.
#include <windows.h>
// The process list needs the types windows.h declares.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_watch.h"
#include "host/command_text.h"
#include "host/record.h"
#include "host/windows_run.h"

namespace host = ntagent::host;

namespace {

enum class Kind { kPlain, kShell, kWorkDir, kNotFound, kBadSignature };
constexpr Kind kCycle[] = {Kind::kPlain, Kind::kShell, Kind::kWorkDir, Kind::kNotFound,
                           Kind::kBadSignature};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPlain:
      return "plain";
    case Kind::kShell:
      return "shell";
    case Kind::kWorkDir:
      return "working directory";
    case Kind::kNotFound:
      return "not found";
    case Kind::kBadSignature:
      return "bad signature";
  }
  return "?";
}

struct Settings {
  int jobs = 0;
  int parallel = 0;
  std::string agent;
  std::string probe;
  std::string folder;  // with trailing '\'
  std::string workDir;
  std::vector<std::string> environment;  // this process's, without the probe's variables
  HANDLE nul = INVALID_HANDLE_VALUE;
};

Settings g_settings;
volatile LONG g_next = 0;
volatile LONG g_wrong = 0;
CRITICAL_SECTION g_printLock;

// --- Kill mode ---------------------------------------------------------

// Where a job stood when the killer struck, as it saw it just before.
enum class Moment {
  kBeforeStore,         // the record as the host wrote it
  kBeforeLaunch,        // the started marker, no program yet
  kProgramRuns,         // the started marker, the program started
  kBeforeFlagDeletion,  // the outcome stored, the flag file still there
  kAfterFlagDeletion,   // the flag file gone: the agent was ending
  kFinishedFirst,       // the agent ended before the kill reached it
  kCount
};
const char* const kMomentNames[] = {
    "before the first store",  "between store and launch",
    "while the program runs",  "between final store and flag deletion",
    "after the flag deletion", "agent ended before the kill"};

// What the record held once every process of the job had ended; kWrong for
// a record in none of the three states, or any other fault of the job.
enum class Found { kUntouched, kStarted, kOutcome, kWrong, kCount };
const char* const kFoundNames[] = {"untouched", "started", "outcome", "WRONG"};

// The exit code the killer gives; no agent exit code is this.
constexpr UINT kKillCode = 0xDEAD0009U;
// How long a program a killer waits for runs, in milliseconds.
constexpr int kProgramWaitMs = 300;

std::uint32_t g_seed = 0;
bool g_kill = false;
volatile LONG g_killed = 0;
volatile LONG g_killedWhole = 0;
volatile LONG g_endedById = 0;
volatile LONG g_table[static_cast<int>(Moment::kCount)][static_cast<int>(Found::kCount)];

// A small generator per job: the same seed and number give the same plan.
struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// What the killer does to one job.
struct KillPlan {
  bool kill = false;
  Moment target = Moment::kBeforeStore;  // or kCount: after a random time
  bool wholeJob = false;
  std::uint32_t delayUs = 0;  // after the target is seen (the random time)
};

// The exit code the probe of job `index` ends with: spread over all 32 bits,
// so two jobs seldom share one and a crossed outcome shows.
std::uint32_t ProgramExit(int index) {
  return static_cast<std::uint32_t>(index) * 2654435761U + 7U;
}

std::string Number(int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", index);
  return text;
}

void Report(int index, Kind kind, const std::string& what) {
  EnterCriticalSection(&g_printLock);
  std::printf("job %d (%s): %s\n", index, KindName(kind), what.c_str());
  std::fflush(stdout);
  LeaveCriticalSection(&g_printLock);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

bool RunsAProgram(Kind kind) {
  return kind == Kind::kPlain || kind == Kind::kShell || kind == Kind::kWorkDir;
}

KillPlan PlanFor(int index, Kind kind) {
  // Never zero, where the generator would stay.
  Random random{(g_seed ^ (static_cast<std::uint32_t>(index) * 2654435761U)) | 1U};
  for (int i = 0; i < 4; ++i) random.Next();
  KillPlan plan;
  plan.kill = random.Below(4) == 0;
  plan.wholeJob = random.Below(3) == 0;
  // The moments this kind of job passes through, and a random time.
  std::vector<Moment> targets = {Moment::kBeforeStore, Moment::kBeforeLaunch,
                                 Moment::kBeforeFlagDeletion, Moment::kCount};
  if (RunsAProgram(kind)) targets.push_back(Moment::kProgramRuns);
  plan.target = targets[random.Below(static_cast<std::uint32_t>(targets.size()))];
  switch (plan.target) {
    case Moment::kBeforeStore:
      plan.delayUs = random.Below(2000);
      break;
    case Moment::kProgramRuns:
      plan.delayUs = random.Below(kProgramWaitMs * 1000 / 2);
      break;
    case Moment::kCount:
      plan.delayUs = random.Below(60000);
      break;
    default:
      break;
  }
  return plan;
}

void WaitMicroseconds(std::uint32_t us) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&end);
  end.QuadPart += frequency.QuadPart * us / 1000000;
  do {
    if (us >= 2000) Sleep(1);
    QueryPerformanceCounter(&now);
  } while (now.QuadPart < end.QuadPart);
}

// Processes the job object has held so far, and holds now; false when the
// system cannot say.
bool JobProcesses(HANDLE job, DWORD* total, DWORD* active) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr))
    return false;
  *total = info.TotalProcesses;
  *active = info.ActiveProcesses;
  return true;
}

// Ends what a job object still holds once its agent is gone, as a host
// does; what could not be ended. A process whose creation its parent (the
// agent) was killed inside is in the job but, under wine, not in the
// process list, and TerminateJobObject leaves it running (measured with
// wine 8: the job counts it active for good); ended by its id, it goes.
// `byId` counts those.
std::vector<std::string> EndWhatTheJobHolds(HANDLE job, int* byId) {
  std::vector<std::string> left;
  TerminateJobObject(job, kKillCode);
  DWORD total = 0;
  DWORD active = 1;
  for (int waited = 0; waited < 2000; ++waited) {
    if (!JobProcesses(job, &total, &active) || active == 0) return left;
    Sleep(1);
  }
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[15];
  } ids;
  std::memset(&ids, 0, sizeof ids);
  ids.list.NumberOfAssignedProcesses = 16;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    left.push_back(std::to_string(active) + " processes, no list (error " +
                   std::to_string(GetLastError()) + ")");
    return left;
  }
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const auto id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) continue;  // gone meanwhile
    TerminateProcess(process, kKillCode);
    if (WaitForSingleObject(process, 10000) == WAIT_OBJECT_0) {
      ++*byId;
    } else {
      left.push_back("process " + std::to_string(id));
    }
    CloseHandle(process);
  }
  return left;
}

// The files of one job and the record's three allowed contents.
struct JobFiles {
  std::string record, flag, report;
  std::string host, started, outcome;
};

// The job's moment as seen from outside, while its agent runs.
Moment Look(const JobFiles& f, HANDLE job) {
  if (!host::PathExists(f.flag)) return Moment::kAfterFlagDeletion;
  std::string bytes;
  host::ReadWholeFile(f.record, &bytes);
  if (bytes == f.outcome && f.outcome != f.started) return Moment::kBeforeFlagDeletion;
  if (bytes != f.started) return Moment::kBeforeStore;  // as written, or being stored
  DWORD total = 0;
  DWORD active = 0;
  if (JobProcesses(job, &total, &active)) {
    return total > 1 ? Moment::kProgramRuns : Moment::kBeforeLaunch;
  }
  return host::PathExists(f.report) ? Moment::kProgramRuns : Moment::kBeforeLaunch;
}

int Blocks(const std::string& report) {
  int blocks = 0;
  for (std::size_t at = report.find("--- probe"); at != std::string::npos;
       at = report.find("--- probe", at + 1))
    ++blocks;
  return blocks;
}

// Files named after the job other than its record, flag file and report.
std::vector<std::string> StrayFiles(const std::string& folder, const std::string& stem) {
  std::vector<std::string> strays;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + stem + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return strays;
  do {
    const std::string name = found.cFileName;
    // Another job's files share the stem when a digit follows it.
    const bool other =
        name.size() > stem.size() && name[stem.size()] >= '0' && name[stem.size()] <= '9';
    if (!other && name != stem + ".rec" && name != stem + ".flg" && name != stem + ".txt")
      strays.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return strays;
}

// Waits for the moment `plan` names (or the agent's end), then strikes at
// once; the moment the killer saw just before.
Moment Strike(HANDLE job, HANDLE process, const JobFiles& f, const KillPlan& plan) {
  Moment seen = Moment::kBeforeStore;
  bool ended = false;
  if (plan.target == Moment::kBeforeStore || plan.target == Moment::kCount) {
    WaitMicroseconds(plan.delayUs);
  } else {
    for (;;) {
      ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
      if (ended) break;
      seen = Look(f, job);
      if (static_cast<int>(seen) >= static_cast<int>(plan.target)) break;
    }
    if (plan.target == Moment::kProgramRuns) WaitMicroseconds(plan.delayUs);
  }
  if (!ended) seen = Look(f, job);
  if (plan.wholeJob) {
    TerminateJobObject(job, kKillCode);
  } else {
    TerminateProcess(process, kKillCode);
  }
  return seen;
}

// What the record, the flag file and the program show once nothing of the
// job runs, the agent having ended with `exitCode` (`agentExit` when it
// finished by itself); what was wrong, and in `found` what the record held.
std::vector<std::string> Verdict(const JobFiles& f, Kind kind, Moment seen, DWORD exitCode,
                                 DWORD agentExit, const std::string& stem, Found* found) {
  std::vector<std::string> problems;
  std::string bytes;
  host::ReadWholeFile(f.record, &bytes);
  const bool flagGone = !host::PathExists(f.flag);
  *found = Found::kWrong;
  if (bytes == f.host) {
    *found = Found::kUntouched;
  } else if (bytes == f.outcome && (flagGone || f.outcome != f.started)) {
    *found = Found::kOutcome;
  } else if (bytes == f.started) {
    *found = Found::kStarted;
  }
  std::string report;
  const int runs = host::ReadWholeFile(f.report, &report) ? Blocks(report) : 0;
  if (*found == Found::kWrong) {
    problems.push_back("record neither untouched, started nor the outcome: " +
                       std::to_string(bytes.size()) + " bytes");
  }
  if (flagGone && *found != Found::kOutcome) {
    problems.push_back(std::string("flag file gone, record ") +
                       kFoundNames[static_cast<int>(*found)]);
  }
  if (*found == Found::kUntouched && runs != 0) problems.push_back("program ran before the marker");
  if (runs > 1) problems.push_back("program ran " + std::to_string(runs) + " times");
  if (*found == Found::kOutcome && RunsAProgram(kind) && runs != 1)
    problems.push_back("outcome stored, program ran " + std::to_string(runs) + " times");
  if (seen == Moment::kFinishedFirst && (*found != Found::kOutcome || !flagGone))
    problems.push_back("agent ended by itself without finishing its job");
  if (seen == Moment::kFinishedFirst && exitCode != agentExit)
    problems.push_back("agent exit code " + std::to_string(exitCode) + ", expected " +
                       std::to_string(agentExit));
  for (const std::string& stray : StrayFiles(g_settings.folder, stem))
    problems.push_back("stray file " + stray);
  return problems;
}

// Runs one job in a job object and ends it as `plan` says; what was wrong.
std::vector<std::string> RunKilledJob(const host::AgentLaunch& launch, const JobFiles& f, Kind kind,
                                      const KillPlan& plan, const std::string& stem,
                                      DWORD agentExit) {
  std::vector<std::string> problems;
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) {
    problems.push_back("no job object, error " + std::to_string(GetLastError()));
    return problems;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  host::AgentLaunch suspended = launch;
  suspended.creationFlags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION process;
  DWORD error = 0;
  if (!host::StartAgent(suspended, &process, &error)) {
    problems.push_back("agent not started, error " + std::to_string(error));
    CloseHandle(job);
    return problems;
  }
  if (!AssignProcessToJobObject(job, process.hProcess))
    problems.push_back("not in the job object, error " + std::to_string(GetLastError()));
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  Moment seen = Strike(job, process.hProcess, f, plan);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (exitCode != kKillCode) seen = Moment::kFinishedFirst;
  int byId = 0;
  for (const std::string& survivor : EndWhatTheJobHolds(job, &byId))
    problems.push_back("left running: " + survivor);
  if (byId != 0) InterlockedExchangeAdd(&g_endedById, byId);
  CloseHandle(job);

  Found found = Found::kWrong;
  for (const std::string& problem : Verdict(f, kind, seen, exitCode, agentExit, stem, &found))
    problems.push_back(problem);
  if (!problems.empty()) found = Found::kWrong;
  InterlockedIncrement(&g_table[static_cast<int>(seen)][static_cast<int>(found)]);
  if (seen != Moment::kFinishedFirst) {
    InterlockedIncrement(&g_killed);
    if (plan.wholeJob) InterlockedIncrement(&g_killedWhole);
  }
  DeleteFileA(f.flag.c_str());
  return problems;
}

// The record job `index`, of `kind`, hands the agent.
JobRecord JobFor(int index, Kind kind, const std::string& flag) {
  const Settings& s = g_settings;
  JobRecord job = host::NewRecord();
  host::SetField(job.szFlagFile, flag);
  host::SetField(job.szExecProg, s.probe);
  host::SetField(job.szArgs, "soak" + Number(index) + " x");
  job.lErrorCode = -1 - index;
  job.lExitCode = index;
  if (kind == Kind::kShell) job.bUseShell = 1;
  if (kind == Kind::kWorkDir) host::SetField(job.szWorkDir, s.workDir);
  if (kind == Kind::kNotFound) host::SetField(job.szExecProg, "soak-missing-" + Number(index));
  if (kind == Kind::kBadSignature) host::SetField(job.szSig, "!WDY");
  return job;
}

// What a job must give.
struct Expected {
  std::uint32_t agentExit = 0;
  JobRecord record;
  bool runs = false;  // the program runs
};

Expected ExpectedFor(const JobRecord& job, Kind kind, std::uint32_t programExit) {
  Expected expected;
  expected.record = job;
  switch (kind) {
    case Kind::kPlain:
    case Kind::kShell:
    case Kind::kWorkDir:
      expected.record.lErrorCode = AGENT_OK;
      expected.record.lExitCode = static_cast<std::int32_t>(programExit);
      expected.runs = true;
      break;
    case Kind::kNotFound:
      expected.agentExit = AGENT_ERR_LAUNCH;
      expected.record.lErrorCode = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND);
      expected.record.lExitCode = 0;
      break;
    case Kind::kBadSignature:
      expected.agentExit = AGENT_ERR_SIGNATURE;
      expected.record.lErrorCode = AGENT_STARTED;
      break;
  }
  return expected;
}

host::AgentLaunch LaunchFor(const std::string& record, const std::string& report,
                            std::uint32_t programExit, const KillPlan& plan) {
  const Settings& s = g_settings;
  host::AgentLaunch launch;
  launch.agentPath = s.agent;
  launch.recordPath = record;
  launch.stdKind = host::StdKind::kHandle;
  launch.stdInput = s.nul;
  launch.stdOutput = s.nul;
  launch.stdError = s.nul;
  launch.useEnvironment = true;
  launch.environment = s.environment;
  launch.environment.push_back("NTPROBE_OUT=" + report);
  launch.environment.push_back("NTPROBE_EXIT=" + std::to_string(programExit));
  if (plan.kill && plan.target == Moment::kProgramRuns)
    launch.environment.push_back("NTPROBE_ACTS=sleep:" + std::to_string(kProgramWaitMs));
  return launch;
}

// What was wrong with the agent's exit and the record, seen by the watcher.
std::vector<std::string> CheckOutcome(const host::testing::JobOutcome& outcome,
                                      const Expected& expected) {
  std::vector<std::string> problems;
  if (!outcome.agentStarted) {
    problems.push_back("agent not started, error " + std::to_string(outcome.startError));
    return problems;
  }
  const std::string expectedBytes = host::RecordBytes(expected.record);
  if (outcome.agentExitCode != expected.agentExit)
    problems.push_back("agent exit code " + std::to_string(outcome.agentExitCode) + ", expected " +
                       std::to_string(expected.agentExit));
  if (!outcome.flagDeleted) problems.push_back("flag file left");
  if (outcome.recordAtFlagGone != expectedBytes)
    problems.push_back("record when the flag went: status " +
                       Hex(static_cast<std::uint32_t>(outcome.record.lErrorCode)) +
                       (outcome.recordAtFlagGone.size() == sizeof(JobRecord)
                            ? std::string()
                            : ", " + std::to_string(outcome.recordAtFlagGone.size()) + " bytes"));
  if (outcome.recordAtEnd != expectedBytes)
    problems.push_back("record at the end: status " +
                       Hex(static_cast<std::uint32_t>(outcome.record.lErrorCode)) + ", exit code " +
                       Hex(static_cast<std::uint32_t>(outcome.record.lExitCode)) + ", expected " +
                       Hex(static_cast<std::uint32_t>(expected.record.lErrorCode)) + ", " +
                       Hex(static_cast<std::uint32_t>(expected.record.lExitCode)));
  return problems;
}

// The probe ran once for a job that runs, with this job's arguments (and in
// the working directory when it has one), and never for the others.
void CheckProbe(const std::string& report, Kind kind, bool runs, int index,
                std::vector<std::string>* problems) {
  std::string probeText;
  const bool reported = host::ReadWholeFile(report, &probeText);
  if (!runs) {
    if (reported) problems->push_back("a program ran");
    return;
  }
  if (!reported || Blocks(probeText) != 1) {
    problems->push_back(reported ? "probe reported more than once" : "probe report missing");
    return;
  }
  if (probeText.find("argv1=soak" + Number(index) + "\r\n") == std::string::npos)
    problems->push_back("probe got other arguments");
  if (kind == Kind::kWorkDir &&
      probeText.find("cwd=" + g_settings.workDir + "\r\n") == std::string::npos)
    problems->push_back("probe ran in another directory");
}

// Runs job `index` (its files `name` and an ending) in a job object and ends
// it as `plan` says; the number of things wrong with it.
int RunKilled(int index, Kind kind, const std::string& name, const host::AgentLaunch& launch,
              const JobRecord& job, const Expected& expected, const KillPlan& plan) {
  JobFiles files;
  files.record = name + ".rec";
  files.flag = name + ".flg";
  files.report = name + ".txt";
  files.host = host::RecordBytes(job);
  JobRecord started = job;
  started.lErrorCode = AGENT_STARTED;
  files.started = host::RecordBytes(started);
  files.outcome = host::RecordBytes(expected.record);
  const std::vector<std::string> problems =
      RunKilledJob(launch, files, kind, plan, "job" + Number(index), expected.agentExit);
  for (const std::string& problem : problems) Report(index, kind, "killed: " + problem);
  DeleteFileA(files.report.c_str());
  DeleteFileA(files.record.c_str());
  return static_cast<int>(problems.size());
}

// Runs and checks one job; the number of things wrong with it.
int RunJob(int index) {
  const Kind kind = kCycle[index % 5];
  const std::string name = g_settings.folder + "job" + Number(index);
  const std::string record = name + ".rec";
  const std::string flag = name + ".flg";
  const std::string report = name + ".txt";
  const std::uint32_t programExit = ProgramExit(index);

  const JobRecord job = JobFor(index, kind, flag);
  if (!host::WriteWholeFile(record, &job, sizeof job) || !host::CreateFlagFile(flag)) {
    Report(index, kind, "cannot write the job files, error " + std::to_string(GetLastError()));
    return 1;
  }
  const KillPlan plan = g_kill ? PlanFor(index, kind) : KillPlan();
  const host::AgentLaunch launch = LaunchFor(record, report, programExit, plan);
  host::testing::JobOutcome outcome;
  if (!plan.kill) outcome = host::testing::WatchAgent(launch, flag);
  const Expected expected = ExpectedFor(job, kind, programExit);
  if (plan.kill) return RunKilled(index, kind, name, launch, job, expected, plan);

  std::vector<std::string> problems = CheckOutcome(outcome, expected);
  CheckProbe(report, kind, expected.runs, index, &problems);
  for (const std::string& problem : problems) Report(index, kind, problem);
  DeleteFileA(report.c_str());
  DeleteFileA(record.c_str());
  return static_cast<int>(problems.size());
}

DWORD WINAPI Worker(LPVOID) {
  for (;;) {
    const LONG index = InterlockedIncrement(&g_next) - 1;
    if (index >= g_settings.jobs) return 0;
    if (RunJob(static_cast<int>(index)) != 0) InterlockedIncrement(&g_wrong);
  }
}

// Files left in `folder` (not descending into `skip`).
std::vector<std::string> FilesIn(const std::string& folder, const std::string& skip) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == ".." || name == skip) continue;
    files.push_back(folder + name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return files;
}

// Processes of the programs a job starts that are still there; `seen`
// counts every process listed, to show the list was read at all.
std::vector<std::string> ProcessesLeft(int* seen) {
  std::vector<std::string> left;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    left.push_back("(no process list, error " + std::to_string(GetLastError()) + ")");
    return left;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    ++*seen;
    std::string exe = entry.szExeFile;
    for (char& c : exe) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (exe == "ntagent.exe" || exe == "probe.exe" || exe == "cmd.exe")
      left.push_back(exe + " " + std::to_string(entry.th32ProcessID));
  }
  CloseHandle(snapshot);
  return left;
}

// The moment of each kill against what the record held, with counts.
void PrintKillTable() {
  std::printf("kill: %-40s", "moment of the kill (seen just before)");
  for (const char* name : kFoundNames) std::printf(" %9s", name);
  std::printf("\n");
  long wrong = 0;
  for (int m = 0; m < static_cast<int>(Moment::kCount); ++m) {
    std::printf("kill: %-40s", kMomentNames[m]);
    for (int f = 0; f < static_cast<int>(Found::kCount); ++f)
      std::printf(" %9ld", static_cast<long>(g_table[m][f]));
    std::printf("\n");
    wrong += g_table[m][static_cast<int>(Found::kWrong)];
  }
  std::printf("kill: seed %lu, %ld jobs killed (%ld agent only, %ld whole job object), %ld wrong\n",
              static_cast<unsigned long>(g_seed), static_cast<long>(g_killed),
              static_cast<long>(g_killed - g_killedWhole), static_cast<long>(g_killedWhole), wrong);
  std::printf("kill: %ld programs caught being started were ended by their id\n",
              static_cast<long>(g_endedById));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--kill") == 0) {
    g_kill = true;
    g_seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    argc -= 2;
    argv += 2;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: soak_host [--kill SEED] JOBS PARALLEL AGENT PROBE FOLDER\n");
    return 2;
  }
  Settings& s = g_settings;
  s.jobs = std::atoi(argv[1]);
  s.parallel = std::atoi(argv[2]);
  s.agent = argv[3];
  s.probe = argv[4];
  s.folder = argv[5];
  if (s.jobs < 1 || s.parallel < 1 || s.parallel > 64) {
    std::fprintf(stderr, "soak_host: JOBS >= 1 and 1 <= PARALLEL <= 64\n");
    return 2;
  }
  if (s.folder.back() != '\\') s.folder += '\\';
  s.workDir = s.folder + "wd";
  if (!CreateDirectoryA(s.workDir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "soak_host: cannot make %s\n", s.workDir.c_str());
    return 2;
  }
  for (const std::string& entry : host::CurrentEnvironment())
    if (entry.compare(0, 8, "NTPROBE_") != 0) s.environment.push_back(entry);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  s.nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
  if (s.nul == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "soak_host: cannot open NUL\n");
    return 2;
  }
  InitializeCriticalSection(&g_printLock);

  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::vector<HANDLE> workers;
  for (int i = 0; i < s.parallel; ++i) {
    HANDLE worker = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
    if (worker == nullptr) {
      std::fprintf(stderr, "soak_host: cannot start a worker\n");
      return 2;
    }
    workers.push_back(worker);
  }
  for (HANDLE worker : workers) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  QueryPerformanceCounter(&end);
  const double seconds =
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);

  std::vector<std::string> leftovers = FilesIn(s.folder, "wd");
  for (const std::string& file : FilesIn(s.workDir + "\\", "")) leftovers.push_back(file);
  int listed = 0;
  const std::vector<std::string> processes = ProcessesLeft(&listed);
  for (const std::string& file : leftovers) std::printf("left over: %s\n", file.c_str());
  for (const std::string& process : processes) std::printf("left running: %s\n", process.c_str());

  if (g_kill) PrintKillTable();
  std::printf("soak: %d jobs, %d at a time, %.1f s, %.1f jobs/s\n", s.jobs, s.parallel, seconds,
              static_cast<double>(s.jobs) / seconds);
  std::printf("soak: %d jobs, %ld wrong; left over: %zu files, %zu processes (of %d running)\n",
              s.jobs, static_cast<long>(g_wrong), leftovers.size(), processes.size(), listed);
  CloseHandle(s.nul);
  return g_wrong == 0 && leftovers.empty() && processes.empty() ? 0 : 1;
}
