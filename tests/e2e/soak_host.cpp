// soak_host.exe: many jobs through the agent at once, the way a busy host
// hands them out, each with its own record and flag file in one shared
// folder, and every outcome checked against what that job must give.
//
//   soak_host JOBS PARALLEL AGENT PROBE FOLDER
//
// Jobs cycle through plain, shell, working-directory, program-not-found and
// bad-signature jobs; the programs that run are the probe, each told its own
// exit code. A job is wrong when the agent's exit code, the record (when the
// flag file went and at the end), the flag file or the probe's report is not
// what that job must give. Afterwards the folder must hold nothing and no
// agent, probe or interpreter process may be left. Exit code 0 only when
// nothing was wrong and nothing left over.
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

// Runs and checks one job; the number of things wrong with it.
int RunJob(int index) {
  const Settings& s = g_settings;
  const Kind kind = kCycle[index % 5];
  const std::string name = s.folder + "job" + Number(index);
  const std::string record = name + ".rec";
  const std::string flag = name + ".flg";
  const std::string report = name + ".txt";
  const std::uint32_t programExit = ProgramExit(index);
  const std::string token = "soak" + Number(index);

  JobRecord job = host::NewRecord();
  host::SetField(job.szFlagFile, flag);
  host::SetField(job.szExecProg, s.probe);
  host::SetField(job.szArgs, token + " x");
  job.lErrorCode = -1 - index;
  job.lExitCode = index;
  if (kind == Kind::kShell) job.bUseShell = 1;
  if (kind == Kind::kWorkDir) host::SetField(job.szWorkDir, s.workDir);
  if (kind == Kind::kNotFound) host::SetField(job.szExecProg, "soak-missing-" + Number(index));
  if (kind == Kind::kBadSignature) host::SetField(job.szSig, "!WDY");

  std::vector<std::string> problems;
  if (!host::WriteWholeFile(record, &job, sizeof job) || !host::CreateFlagFile(flag)) {
    Report(index, kind, "cannot write the job files, error " + std::to_string(GetLastError()));
    return 1;
  }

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
  const host::testing::JobOutcome outcome = host::testing::WatchAgent(launch, flag);

  // What this job must give.
  std::uint32_t agentExit = 0;
  JobRecord expected = job;
  bool runs = false;
  switch (kind) {
    case Kind::kPlain:
    case Kind::kShell:
    case Kind::kWorkDir:
      expected.lErrorCode = AGENT_OK;
      expected.lExitCode = static_cast<std::int32_t>(programExit);
      runs = true;
      break;
    case Kind::kNotFound:
      agentExit = AGENT_ERR_LAUNCH;
      expected.lErrorCode = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND);
      expected.lExitCode = 0;
      break;
    case Kind::kBadSignature:
      agentExit = AGENT_ERR_SIGNATURE;
      expected.lErrorCode = AGENT_STARTED;
      break;
  }
  const std::string expectedBytes = host::RecordBytes(expected);

  if (!outcome.agentStarted) {
    problems.push_back("agent not started, error " + std::to_string(outcome.startError));
  } else {
    if (outcome.agentExitCode != agentExit)
      problems.push_back("agent exit code " + std::to_string(outcome.agentExitCode) +
                         ", expected " + std::to_string(agentExit));
    if (!outcome.flagDeleted) problems.push_back("flag file left");
    if (outcome.recordAtFlagGone != expectedBytes)
      problems.push_back("record when the flag went: status " +
                         Hex(static_cast<std::uint32_t>(outcome.record.lErrorCode)) +
                         (outcome.recordAtFlagGone.size() == sizeof(JobRecord)
                              ? std::string()
                              : ", " + std::to_string(outcome.recordAtFlagGone.size()) + " bytes"));
    if (outcome.recordAtEnd != expectedBytes)
      problems.push_back("record at the end: status " +
                         Hex(static_cast<std::uint32_t>(outcome.record.lErrorCode)) +
                         ", exit code " +
                         Hex(static_cast<std::uint32_t>(outcome.record.lExitCode)) + ", expected " +
                         Hex(static_cast<std::uint32_t>(expected.lErrorCode)) + ", " +
                         Hex(static_cast<std::uint32_t>(expected.lExitCode)));
  }
  // The probe ran once for a job that runs, with this job's arguments (and
  // in the working directory when it has one), and never for the others.
  std::string probeText;
  const bool reported = host::ReadWholeFile(report, &probeText);
  if (runs) {
    std::size_t blocks = 0;
    for (std::size_t at = probeText.find("--- probe"); at != std::string::npos;
         at = probeText.find("--- probe", at + 1))
      ++blocks;
    if (!reported || blocks != 1) {
      problems.push_back(reported ? "probe reported more than once" : "probe report missing");
    } else {
      if (probeText.find("argv1=" + token + "\r\n") == std::string::npos)
        problems.push_back("probe got other arguments");
      if (kind == Kind::kWorkDir &&
          probeText.find("cwd=" + s.workDir + "\r\n") == std::string::npos)
        problems.push_back("probe ran in another directory");
    }
  } else if (reported) {
    problems.push_back("a program ran");
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: soak_host JOBS PARALLEL AGENT PROBE FOLDER\n");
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

  std::printf("soak: %d jobs, %d at a time, %.1f s, %.1f jobs/s\n", s.jobs, s.parallel, seconds,
              static_cast<double>(s.jobs) / seconds);
  std::printf("soak: %d jobs, %ld wrong; left over: %zu files, %zu processes (of %d running)\n",
              s.jobs, static_cast<long>(g_wrong), leftovers.size(), processes.size(), listed);
  CloseHandle(s.nul);
  return g_wrong == 0 && leftovers.empty() && processes.empty() ? 0 : 1;
}
