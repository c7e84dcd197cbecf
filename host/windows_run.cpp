#include "host/windows_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/code_page.h"
#include "host/command_text.h"
#include "host/program_search.h"

namespace ntagent::host {

namespace {

// What the job's processes end with when the time is up.
constexpr UINT kTimedOutProcessCode = ERROR_TIMEOUT;
// How long a process that was ended is waited for before it is left.
constexpr DWORD kEndWaitMs = 10000;
// How long an agent that ended unfinished gives a pending interrupt to show.
constexpr DWORD kInterruptGraceMs = 250;
// Names a temporary folder may be tried with before MakeTempFolder gives up.
constexpr int kFolderNameAttempts = 1000;

// The running job's folder, for RunningJobFolder; guarded because a console
// handler reads it from a thread of its own.
CRITICAL_SECTION* FolderLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = [] {
    InitializeCriticalSection(&lock);
    return true;
  }();
  (void)ready;
  return &lock;
}
std::string g_runningFolder;

void SetRunningFolder(const std::string& folder) {
  EnterCriticalSection(FolderLock());
  g_runningFolder = folder;
  LeaveCriticalSection(FolderLock());
}

// A job object that ends every process in it when its last handle closes.
HANDLE MakeJobObject() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
      FALSE) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Ends every process of the job and waits until the agent has gone.
void EndJob(HANDLE job, HANDLE agent, UINT code) {
  if (job != nullptr) TerminateJobObject(job, code);
  if (WaitForSingleObject(agent, kEndWaitMs) != WAIT_OBJECT_0) TerminateProcess(agent, code);
  WaitForSingleObject(agent, kEndWaitMs);
}

// The first word of a folder guard's command line after the program.
constexpr const char* kGuardWord = "--ntagent-host-folder-guard";

// Starts the folder guard for `folder` and the agent `agentPid`; a guard that
// cannot be started leaves the folder to the host's own clean-up.
void StartFolderGuard(const std::string& folder, DWORD agentPid) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::string line = QuoteAlways(self) + " " + kGuardWord + " " +
                     std::to_string(GetCurrentProcessId()) + " " + std::to_string(agentPid) + " " +
                     QuoteAlways(folder);
  // No console and no standard handles: the guard must hold nothing of the
  // host's open, or a file the host's caller reads could stay in use.
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION guard;
  if (CreateProcessA(self, line.data(), nullptr, nullptr, FALSE,
                     CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &guard) != FALSE) {
    CloseHandle(guard.hThread);
    CloseHandle(guard.hProcess);
  }
}

std::string Failure(const std::string& what, DWORD error) {
  return what + ": " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
}

// Blocks until the agent ends, the time is up or `interrupt` is set; says
// which, as the wait's index (WAIT_TIMEOUT for the time limit).
DWORD WaitForAgent(HANDLE agent, HANDLE interrupt, std::uint32_t timeoutMs,
                   const std::string& flagPath) {
  const HANDLE waitFor[] = {agent, interrupt};
  const DWORD count = interrupt != nullptr ? 2 : 1;
  DWORD woke = WaitForMultipleObjects(count, waitFor, FALSE, timeoutMs != 0 ? timeoutMs : INFINITE);
  if (woke == WAIT_FAILED) {
    // Not expected with good handles; the agent's end is still the outcome.
    WaitForSingleObject(agent, INFINITE);
    woke = WAIT_OBJECT_0;
  }
  // Ctrl-Break reaches the agent and the program too, and the job can end
  // before the console handler has run: an agent that ended without
  // finishing the job gives the interrupt a moment to show.
  if (woke == WAIT_OBJECT_0 && interrupt != nullptr) {
    const bool finished = !PathExists(flagPath);
    if (WaitForSingleObject(interrupt, finished ? 0 : kInterruptGraceMs) == WAIT_OBJECT_0)
      woke = WAIT_OBJECT_0 + 1;
  }
  return woke;
}

// A path of this process's, in the ANSI code page, as the record names it for
// the agent: in UTF-8 for a UTF-8 agent.
std::string InAgentsCodePage(const std::string& ansi, bool utf8) {
  std::string text = ansi;
  if (utf8) (void)Utf8FromWide(WideFromAnsi(ansi), &text);
  return text;
}

}  // namespace

// --- Running a job -------------------------------------------------------

RunResult RunJob(const RunRequest& request) {
  RunResult result;
  const std::string folder = MakeTempFolder(request.folderPrefix);
  if (folder.empty()) {
    result.problem = Failure("cannot make a temporary folder", GetLastError());
    return result;
  }
  SetRunningFolder(folder);
  const auto cleanUp = [&folder] {
    RemoveFolder(folder);
    SetRunningFolder(std::string());
  };
  const std::string recordPath = folder + "job.rec";
  const std::string flagPath = folder + "job.flg";
  JobRecord record;
  if (!EncodeJob(request.job, InAgentsCodePage(flagPath, request.utf8), &record, &result.problem)) {
    cleanUp();
    return result;
  }
  if (!WriteWholeFile(recordPath, &record, sizeof record) || !CreateFlagFile(flagPath)) {
    result.problem = Failure("cannot write the job files in " + folder, GetLastError());
    cleanUp();
    return result;
  }

  AgentLaunch launch;
  launch.agentPath = request.agentPath;
  launch.recordPath = recordPath;
  if (request.debug) launch.extraArguments.emplace_back("1");
  // Suspended until it is in the job, so nothing it starts escapes the job.
  // In a process group of its own, where Ctrl-C is off for the agent and the
  // program: Ctrl-C reaches this process alone, which ends the job, and the
  // job cannot finish first on a program the key press ended.
  launch.creationFlags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  HANDLE job = MakeJobObject();
  (void)std::fflush(stdout);
  PROCESS_INFORMATION agent;
  DWORD startError = 0;
  if (!StartAgent(launch, &agent, &startError)) {
    if (job != nullptr) CloseHandle(job);
    cleanUp();
    result.prepared = true;
    result.seen.agentStarted = false;
    result.seen.startError = startError;
    return result;
  }
  if (job == nullptr || AssignProcessToJobObject(job, agent.hProcess) == FALSE) {
    const DWORD error = GetLastError();
    if (request.timeoutMs != 0) {
      // Without the job a time limit could end the agent but not its program.
      TerminateProcess(agent.hProcess, kHostExitAgentFailed);
      WaitForSingleObject(agent.hProcess, kEndWaitMs);
      CloseHandle(agent.hThread);
      CloseHandle(agent.hProcess);
      if (job != nullptr) CloseHandle(job);
      cleanUp();
      result.problem = Failure("cannot put the agent in a job object for the time limit", error);
      return result;
    }
    if (job != nullptr) CloseHandle(job);
    job = nullptr;
  }
  if (request.guardFolder) StartFolderGuard(folder, agent.dwProcessId);
  ResumeThread(agent.hThread);
  CloseHandle(agent.hThread);

  const DWORD woke = WaitForAgent(agent.hProcess, request.interrupt, request.timeoutMs, flagPath);
  if (woke == WAIT_TIMEOUT) {
    EndJob(job, agent.hProcess, kTimedOutProcessCode);
    result.seen.timedOut = true;
  } else if (woke == WAIT_OBJECT_0 + 1) {
    EndJob(job, agent.hProcess, kHostExitInterrupted);
    result.seen.interrupted = true;
  }
  JobOutcome watched;
  watched.agentStarted = true;
  FinishOutcome(agent.hProcess, recordPath, flagPath, &watched);
  const bool timedOut = result.seen.timedOut;
  const bool interrupted = result.seen.interrupted;
  result.seen = Observe(watched);
  result.seen.timedOut = timedOut;
  // The agent ended by the console's Ctrl-C, whatever the handler here saw.
  result.seen.interrupted =
      interrupted ||
      (!timedOut && watched.agentExitCode == kHostExitInterrupted && !watched.flagDeleted);
  if (result.seen.interrupted && !interrupted) EndJob(job, agent.hProcess, kHostExitInterrupted);
  CloseHandle(agent.hProcess);
  // Closing the job ends whatever the program left running.
  if (job != nullptr) CloseHandle(job);
  cleanUp();
  result.prepared = true;
  return result;
}

bool FolderGuardRequested() {
  const std::string line = GetCommandLineA();
  return line.find(std::string(" ") + kGuardWord + " ") != std::string::npos;
}

int RunFolderGuard() {
  const std::string line = GetCommandLineA();
  const std::size_t at = line.find(kGuardWord);
  if (at == std::string::npos) return 2;
  const char* p = line.c_str() + at + std::strlen(kGuardWord);
  char* end = nullptr;
  const unsigned long owner = std::strtoul(p, &end, 10);
  const unsigned long agentPid = std::strtoul(end, &end, 10);
  const char* open = std::strchr(end, '"');
  const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
  if (owner == 0 || close == nullptr) return 2;
  const std::string path(open + 1, close);
  // Only a job folder in the temporary directory is removed, never another.
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH || path.compare(0, n, temp, n) != 0 || path.size() <= n ||
      path.back() != '\\' || path.find("..") != std::string::npos) {
    return 2;
  }
  HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, owner);
  if (host != nullptr) {
    WaitForSingleObject(host, INFINITE);
    CloseHandle(host);
  }
  // The job object's kill-on-close ends the agent once the host has gone.
  HANDLE agent = OpenProcess(SYNCHRONIZE, FALSE, agentPid);
  if (agent != nullptr) {
    WaitForSingleObject(agent, kEndWaitMs);
    CloseHandle(agent);
  }
  if (PathExists(path + "job.rec") || PathExists(path + "job.flg") || PathExists(path)) {
    RemoveFolder(path);
  }
  return 0;
}

std::string RunningJobFolder() {
  EnterCriticalSection(FolderLock());
  std::string folder = g_runningFolder;
  LeaveCriticalSection(FolderLock());
  return folder;
}

std::string FindProgramOnDisk(const std::string& program, const std::string& workDir, bool utf8) {
  std::string path;
  if (utf8) {
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring wide(n, L'\0');
    const DWORD got = n != 0 ? GetEnvironmentVariableW(L"PATH", wide.data(), n) : 0;
    wide.resize(got < n ? got : 0);
    (void)Utf8FromWide(wide, &path);
    return FindProgram(program, workDir, path, [](const std::string& file) {
      return GetFileAttributesW(WideFromUtf8(file).c_str()) != INVALID_FILE_ATTRIBUTES;
    });
  }
  const DWORD n = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (n != 0) {
    path.resize(n);
    const DWORD got = GetEnvironmentVariableA("PATH", path.data(), n);
    path.resize(got < n ? got : 0);
  }
  return FindProgram(program, workDir, path,
                     [](const std::string& file) { return PathExists(file); });
}

bool AnsiFromWide(const std::wstring& wide, std::string* ansi) {
  ansi->clear();
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                    nullptr, &usedDefault);
  if (n <= 0) return false;
  ansi->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi->data(), n, nullptr,
                      &usedDefault);
  // A character that converts but does not come back is not held either.
  return usedDefault == FALSE && WideFromAnsi(*ansi) == wide;
}

std::wstring WideFromAnsi(const std::string& ansi) {
  std::wstring wide;
  if (ansi.empty()) return wide;
  const int size = static_cast<int>(ansi.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), n);
  return wide;
}

bool Utf8FromWide(const std::wstring& wide, std::string* utf8) {
  // wchar_t is a UTF-16 unit on Windows.
  const std::u16string units(wide.begin(), wide.end());
  std::size_t bad = 0;
  if (Utf8FromUtf16(units, utf8, &bad)) return true;
  (void)Utf8FromUtf16(units.substr(0, bad), utf8, &bad);
  return false;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide;
  if (utf8.empty()) return wide;
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

// --- Files -----------------------------------------------------------------

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  const BOOL closed = CloseHandle(file);
  return ok != FALSE && closed != FALSE && written == size;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == FALSE) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFlagFile(const std::string& path) {
  return WriteWholeFile(path, "", 0);
}

std::string ExecutableDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string dir(path, n);
  const std::size_t cut = dir.find_last_of("\\/");
  return cut == std::string::npos ? ".\\" : dir.substr(0, cut + 1);
}

std::string MakeTempFolder(const std::string& prefix) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string base(temp, n);
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    char name[64];
    (void)std::snprintf(name, sizeof name, "%s%lx-%lx-%x", prefix.c_str(), GetCurrentProcessId(),
                        GetTickCount(), counter++);
    const std::string folder = base + name;
    if (CreateDirectoryA(folder.c_str(), nullptr) != FALSE) return folder + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

// Recursion only as deep as the folder's own nesting.
void RemoveFolder(const std::string& folder) {  // NOLINT(misc-no-recursion)
  if (folder.empty()) return;
  std::string dir = folder;
  if (dir.back() != '\\') dir += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveFolder(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? std::string("unknown error") : message;
}

// --- Starting the agent by hand --------------------------------------------

std::string AgentCommandLine(const AgentLaunch& launch) {
  std::string line = QuoteAlways(launch.agentPath);
  if (launch.useRawArguments) {
    if (!launch.rawArguments.empty()) line += " " + launch.rawArguments;
    return line;
  }
  line += " " + QuoteAlways(launch.recordPath);
  for (const std::string& arg : launch.extraArguments) line += " " + QuoteArgument(arg);
  return line;
}

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

std::vector<std::string> CurrentEnvironment() {
  // Read wide and converted, as the A function does: it is declared only when
  // UNICODE is not, and hosts built with -municode define it.
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    std::string entry;
    AnsiFromWide(p, &entry);
    entries.push_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

bool StartAgent(const AgentLaunch& launch, PROCESS_INFORMATION* process, DWORD* error) {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (launch.stdKind == StdKind::kHandle) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = launch.stdInput;
    startup.hStdOutput = launch.stdOutput;
    startup.hStdError = launch.stdError;
  }
  std::vector<unsigned char> reserved2 = launch.reserved2;
  if (!reserved2.empty()) {
    startup.cbReserved2 = static_cast<WORD>(reserved2.size());
    startup.lpReserved2 = reserved2.data();
  }
  std::string commandLine = AgentCommandLine(launch);
  std::string environment;
  if (launch.useEnvironment) environment = EnvironmentBlock(launch.environment);
  std::memset(process, 0, sizeof *process);
  const BOOL ok =
      CreateProcessA(launch.agentPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     launch.creationFlags, launch.useEnvironment ? environment.data() : nullptr,
                     launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(),
                     &startup, process);
  *error = ok != FALSE ? 0 : GetLastError();
  return ok != FALSE;
}

JobOutcome RunAgent(const AgentLaunch& launch, const std::string& flagPath,
                    const std::function<void(HANDLE)>& onStarted) {
  JobOutcome outcome;
  PROCESS_INFORMATION process;
  outcome.agentStarted = StartAgent(launch, &process, &outcome.startError);
  if (!outcome.agentStarted) return outcome;
  CloseHandle(process.hThread);
  if (onStarted) onStarted(process.hProcess);
  const bool watch = !flagPath.empty();
  for (;;) {
    if (watch && !outcome.snapshotTaken && !PathExists(flagPath)) {
      ReadWholeFile(launch.recordPath, &outcome.recordAtFlagGone);
      outcome.snapshotTaken = true;
    }
    const DWORD wait =
        WaitForSingleObject(process.hProcess, watch && !outcome.snapshotTaken ? 1 : INFINITE);
    if (wait != WAIT_TIMEOUT) break;
  }
  FinishOutcome(process.hProcess, launch.recordPath, watch ? flagPath : std::string(), &outcome);
  CloseHandle(process.hProcess);
  return outcome;
}

void FinishOutcome(HANDLE process, const std::string& recordPath, const std::string& flagPath,
                   JobOutcome* outcome) {
  GetExitCodeProcess(process, &outcome->agentExitCode);
  outcome->flagDeleted = !flagPath.empty() && !PathExists(flagPath);
  if (outcome->flagDeleted && !outcome->snapshotTaken) {
    ReadWholeFile(recordPath, &outcome->recordAtFlagGone);
    outcome->snapshotTaken = true;
  }
  outcome->recordReadable = ReadWholeFile(recordPath, &outcome->recordAtEnd);
  RecordFromBytes(outcome->recordAtEnd, &outcome->record);
}

Observation Observe(const JobOutcome& outcome) {
  Observation seen;
  seen.agentStarted = outcome.agentStarted;
  seen.startError = outcome.startError;
  seen.agentExitCode = outcome.agentExitCode;
  seen.flagDeleted = outcome.flagDeleted;
  if (outcome.recordReadable) seen.record = outcome.recordAtEnd;
  return seen;
}

}  // namespace ntagent::host
