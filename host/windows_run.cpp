#include "host/windows_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "host/code_page.h"
#include "host/command_text.h"
#include "host/folder_guard.h"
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

// The folder MakeTempFolder makes job folders in, with a trailing '\';
// empty when the system has none.
std::string TempBase() {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string base(temp, n);
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base;
}

// Starts the folder guard for `folder` and the agent `agentPid`; a guard that
// cannot be started leaves the folder to the host's own clean-up.
void StartFolderGuard(const std::string& folder, DWORD agentPid) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  GuardRequest guard;
  guard.owner = GetCurrentProcessId();
  guard.agent = agentPid;
  guard.folder = folder;
  std::string line = QuoteAlways(self) + " " + GuardArguments(guard);
  // A guard would not take a folder with another prefix: none is started.
  GuardRequest taken;
  if (!ParseGuardCommandLine(line, TempBase(), &taken)) return;
  // No console and no standard handles: the guard must hold nothing of the
  // host's open, or a file the host's caller reads could stay in use.
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION started;
  if (CreateProcessA(self, line.data(), nullptr, nullptr, FALSE,
                     CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &started) != FALSE) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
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
  GuardRequest request;
  return ParseGuardCommandLine(GetCommandLineA(), TempBase(), &request);
}

int RunFolderGuard() {
  GuardRequest request;
  if (!ParseGuardCommandLine(GetCommandLineA(), TempBase(), &request)) return 2;
  HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, request.owner);
  if (host != nullptr) {
    WaitForSingleObject(host, INFINITE);
    CloseHandle(host);
  }
  // The job object's kill-on-close ends the agent once the host has gone.
  HANDLE agent = OpenProcess(SYNCHRONIZE, FALSE, request.agent);
  if (agent != nullptr) {
    WaitForSingleObject(agent, kEndWaitMs);
    CloseHandle(agent);
  }
  RemoveFolder(request.folder);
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
  const std::string base = TempBase();
  if (base.empty()) return std::string();
  static std::uint32_t counter = 0;
  for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    const std::string folder =
        base + JobFolderName(prefix, GetCurrentProcessId(), GetTickCount(), counter++);
    if (CreateDirectoryA(folder.c_str(), nullptr) != FALSE) return folder + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a handle's file is, every link on the way resolved; empty when the
// system cannot say.
std::string FinalPath(HANDLE file) {
  std::string path(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // too small: n is the size it needs
  }
  return std::string();
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Paths equal but for the case of ASCII letters, as the file system compares
// them; other letters must match exactly, which at worst leaves a file.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool RemoveEntry(const std::string& parent, const std::string& name);

// Removes everything in `folder` (a resolved path); true when all went.
bool RemoveChildren(const std::string& folder) {  // NOLINT(misc-no-recursion)
  // The names first: removing while listing can skip entries.
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found) != FALSE);
  FindClose(search);
  bool all = true;
  for (const std::string& name : names) all = RemoveEntry(folder, name) && all;
  return all;
}

// Opens `path` as itself (a link, not what it leads to) for deleting; only
// when the handle's resolved path is `path`, so it is that very entry. Where
// the system resolves a link even so (wine does), the handle would be the
// target's, and the entry is not opened.
HANDLE OpenToDelete(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  const auto open = [&path](DWORD access) {
    return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE entry = open(DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  // Wine refuses a read-only file any write access, and its attribute
  // change needs none.
  if (entry == INVALID_HANDLE_VALUE) entry = open(DELETE | FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) return entry;
  if (!SamePath(FinalPath(entry), path) || GetFileInformationByHandle(entry, info) == FALSE) {
    CloseHandle(entry);
    return INVALID_HANDLE_VALUE;
  }
  return entry;
}

// Removes `name` in the folder whose resolved path is `parent`, through a
// handle on that very entry: a link or junction is removed as itself and
// never entered, and one the system cannot open as itself is left alone.
// Recursion only as deep as the folder's own nesting.
bool RemoveEntry(const std::string& parent, const std::string& name) {  // NOLINT(misc-no-recursion)
  const std::string path = parent + (parent.back() == '\\' ? "" : "\\") + name;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE entry = OpenToDelete(path, &info);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const auto folder = [&info] {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  };
  if (folder()) {
    // Wine's listing does not share a folder open for deleting.
    CloseHandle(entry);
    if (!RemoveChildren(path)) return false;
    entry = OpenToDelete(path, &info);
    if (entry == INVALID_HANDLE_VALUE) return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Through the handle: the entry itself, never a file it leads to.
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose;
  dispose.DeleteFile = TRUE;
  const bool gone =
      SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof dispose) != FALSE;
  CloseHandle(entry);
  return gone;
}

}  // namespace

bool RemoveFolder(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  const std::size_t cut = dir.find_last_of("\\/");
  if (cut == std::string::npos || cut + 1 == dir.size()) return false;
  const std::string name = dir.substr(cut + 1);
  if (name == "." || name == "..") return false;
  // The folder's own place is taken as given, links on the way included;
  // from there on every step is checked.
  std::string parent = dir.substr(0, cut + 1);
  HANDLE above = CreateFileA(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (above == INVALID_HANDLE_VALUE) return false;
  parent = FinalPath(above);
  CloseHandle(above);
  return !parent.empty() && RemoveEntry(parent, name);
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
