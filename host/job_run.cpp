#include "host/job_run.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "host/code_page.h"
#include "host/command_text.h"
#include "host/files.h"
#include "host/folder_guard.h"
#include "host/handle.h"
#include "host/program_search.h"

namespace ntagent::host {

namespace {

// What the job's processes end with when the time is up.
constexpr UINT kTimedOutProcessCode = ERROR_TIMEOUT;
// How long a process that was ended is waited for before it is left.
constexpr DWORD kEndWaitMs = 10000;
// How long an agent that ended unfinished gives a pending interrupt to show.
constexpr DWORD kInterruptGraceMs = 250;
constexpr DWORD kCopyBufferSize = 65536;
// A console handle before Windows 8 is no kernel handle: its low two bits
// are set, and no attribute list may name it.
constexpr ULONG_PTR kConsolePseudoBits = 3;

// --- Keeping the agent to its own handles ------------------------------------

// The lock of HandleGuard::kLock and of the fallback from a refused list.
CRITICAL_SECTION* StartLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = [] {
    InitializeCriticalSection(&lock);
    return true;
  }();
  (void)ready;
  return &lock;
}

class StartLockHeld {
 public:
  StartLockHeld() { EnterCriticalSection(StartLock()); }
  StartLockHeld(const StartLockHeld&) = delete;
  StartLockHeld& operator=(const StartLockHeld&) = delete;
  ~StartLockHeld() { LeaveCriticalSection(StartLock()); }
};

// The attribute-list calls, looked up rather than imported, so a system
// without them (before Vista) takes the lock instead of refusing to load.
struct AttributeCalls {
  decltype(&InitializeProcThreadAttributeList) initialize = nullptr;
  decltype(&UpdateProcThreadAttribute) update = nullptr;
  decltype(&DeleteProcThreadAttributeList) remove = nullptr;
};

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  // Through void(*)(), the one function type any other converts from
  // without a warning.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));  // NOLINT
}

const AttributeCalls& Attributes() {
  static const AttributeCalls calls = [] {
    AttributeCalls found;
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return found;
    found.initialize =
        Lookup<decltype(found.initialize)>(kernel, "InitializeProcThreadAttributeList");
    found.update = Lookup<decltype(found.update)>(kernel, "UpdateProcThreadAttribute");
    found.remove = Lookup<decltype(found.remove)>(kernel, "DeleteProcThreadAttributeList");
    return found;
  }();
  return calls;
}

bool IsConsolePseudoHandle(HANDLE handle) {
  return (reinterpret_cast<ULONG_PTR>(handle) & kConsolePseudoBits) == kConsolePseudoBits &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

// The handles a list may name: no null, no console pseudo handle, none twice.
std::vector<HANDLE> Listable(const HANDLE (&handles)[3]) {
  std::vector<HANDLE> list;
  for (HANDLE handle : handles) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || IsConsolePseudoHandle(handle))
      continue;
    bool seen = false;
    for (HANDLE listed : list) seen = seen || listed == handle;
    if (!seen) list.push_back(handle);
  }
  return list;
}

void SetInheritable(const std::vector<HANDLE>& handles, bool inheritable) {
  for (HANDLE handle : handles)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inheritable ? HANDLE_FLAG_INHERIT : 0);
}

// What CreateProcessA takes besides the standard handles.
struct ProcessStart {
  std::string application;
  std::string commandLine;
  DWORD flags = 0;
  void* environment = nullptr;   // a block, or nullptr for this process's environment
  bool wideEnvironment = false;  // the block is UTF-16 (CREATE_UNICODE_ENVIRONMENT)
  // The handles go in the start-up information; otherwise the child takes
  // this process's standard handles, as a console program passes them on.
  bool useStdHandles = true;
  // The handles are this process's own copies, made inheritable only for
  // the start; otherwise the caller's, left as they are.
  bool ownCopies = true;
  const char* currentDirectory = nullptr;
  std::vector<unsigned char> reserved2;
};

bool CreateWith(ProcessStart start, const HANDLE (&handles)[3], BOOL inherit,
                LPPROC_THREAD_ATTRIBUTE_LIST attributes, PROCESS_INFORMATION* process) {
  STARTUPINFOEXA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = attributes != nullptr ? sizeof startup : sizeof(STARTUPINFOA);
  if (start.useStdHandles) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
  }
  if (!start.reserved2.empty()) {
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(start.reserved2.size());
    startup.StartupInfo.lpReserved2 = start.reserved2.data();
  }
  startup.lpAttributeList = attributes;
  const DWORD flags = start.flags | (attributes != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (start.wideEnvironment ? CREATE_UNICODE_ENVIRONMENT : 0);
  std::memset(process, 0, sizeof *process);
  return CreateProcessA(start.application.c_str(), start.commandLine.data(), nullptr, nullptr,
                        inherit, flags, start.environment, start.currentDirectory,
                        &startup.StartupInfo, process) != FALSE;
}

// Starts with exactly `handles` inherited (`guard`); they are this
// process's own copies, made inheritable only for the start. False with the
// system's error in *error.
bool StartInheriting(const ProcessStart& start, const HANDLE (&handles)[3], HandleGuard guard,
                     PROCESS_INFORMATION* process, DWORD* error, bool* underLock) {
  std::vector<HANDLE> list = Listable(handles);
  const AttributeCalls& calls = Attributes();
  if (guard == HandleGuard::kHandleList && calls.initialize != nullptr && calls.update != nullptr &&
      calls.remove != nullptr) {
    if (list.empty()) {
      // Nothing to inherit: a console's pseudo handles reach a program on
      // the same console without it.
      if (CreateWith(start, handles, FALSE, nullptr, process)) return true;
      *error = GetLastError();
      return false;
    }
    SIZE_T size = 0;
    calls.initialize(nullptr, 1, 0, &size);
    std::unique_ptr<unsigned char[]> storage(new unsigned char[size]);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (calls.initialize(attributes, 1, 0, &size) != FALSE) {
      bool started = false;
      DWORD failure = 0;
      if (calls.update(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                       list.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE) {
        if (start.ownCopies) SetInheritable(list, true);
        started = CreateWith(start, handles, TRUE, attributes, process);
        failure = started ? 0 : GetLastError();
        if (start.ownCopies) SetInheritable(list, false);
      } else {
        failure = GetLastError();
      }
      calls.remove(attributes);
      if (started) return true;
      // Only a refused list falls back; any other failure is the start's.
      if (failure != ERROR_INVALID_PARAMETER && failure != ERROR_NOT_SUPPORTED) {
        *error = failure;
        return false;
      }
    }
    guard = HandleGuard::kLock;
  }
  if (guard != HandleGuard::kNone) {
    *underLock = true;
    const StartLockHeld held;
    if (start.ownCopies) SetInheritable(list, true);
    const bool started = CreateWith(start, handles, TRUE, nullptr, process);
    *error = started ? 0 : GetLastError();
    if (start.ownCopies) SetInheritable(list, false);
    return started;
  }
  if (start.ownCopies) SetInheritable(list, true);
  const bool started = CreateWith(start, handles, TRUE, nullptr, process);
  *error = started ? 0 : GetLastError();
  return started;
}

OwnedHandle Duplicate(HANDLE handle, bool inheritable) {
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0,
                      inheritable ? TRUE : FALSE, DUPLICATE_SAME_ACCESS) == FALSE) {
    return OwnedHandle();
  }
  return OwnedHandle(copy);
}

// --- The job's streams -------------------------------------------------------

// One standard stream made ready: the job's end (this process's copy, closed
// once the agent has started, or a console pseudo handle passed as it is)
// and, for a pipe, this process's end.
struct PreparedStream {
  Stream::Kind kind = Stream::Kind::kInherit;
  OwnedHandle child;
  HANDLE passed = nullptr;  // what the agent gets
  OwnedHandle ours;
};

std::string Failure(const std::string& what, DWORD error) {
  return what + ": " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
}

// `slot` is 0, 1 or 2 (input, output, error). Handles are made inheritable
// now only for HandleGuard::kNone, which stands for a kit that does so.
bool PrepareStream(const Stream& stream, int slot, bool inheritableNow, PreparedStream* out,
                   std::string* problem) {
  static const DWORD kStdIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  static const char* const kNames[] = {"standard input", "standard output", "standard error"};
  const bool input = slot == 0;
  SECURITY_ATTRIBUTES security = {static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr,
                                  inheritableNow ? TRUE : FALSE};
  out->kind = stream.kind;
  switch (stream.kind) {
    case Stream::Kind::kInherit: {
      const HANDLE own = GetStdHandle(kStdIds[slot]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE || IsConsolePseudoHandle(own)) {
        out->passed = own == INVALID_HANDLE_VALUE ? nullptr : own;
        return true;
      }
      out->child = Duplicate(own, inheritableNow);
      break;
    }
    case Stream::Kind::kHandle:
      out->child = Duplicate(stream.handle, inheritableNow);
      break;
    case Stream::Kind::kNull:
    case Stream::Kind::kFile: {
      const bool null = stream.kind == Stream::Kind::kNull;
      const std::string path = null ? std::string("NUL") : stream.path;
      const DWORD access =
          input ? GENERIC_READ : (stream.append && !null ? FILE_APPEND_DATA : GENERIC_WRITE);
      const DWORD disposition =
          input || null ? OPEN_EXISTING : (stream.append ? OPEN_ALWAYS : CREATE_ALWAYS);
      out->child.Reset(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
      break;
    }
    case Stream::Kind::kCapture:
    case Stream::Kind::kPipe: {
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      // Both ends inheritable only for HandleGuard::kNone, as a kit without
      // a guard makes them.
      if (CreatePipe(&read, &write, &security, 0) == FALSE) break;
      out->child.Reset(input ? read : write);
      out->ours.Reset(input ? write : read);
      break;
    }
  }
  if (!out->child) {
    const std::string what = stream.kind == Stream::Kind::kFile
                                 ? "cannot open " + stream.path + " for " + kNames[slot]
                                 : std::string("cannot make ") + kNames[slot] + " for the job";
    *problem = Failure(what, GetLastError());
    return false;
  }
  out->passed = out->child.Get();
  return true;
}

// A thread that copies between a pipe and memory: an output pipe read to
// its end into `text`, or `text` written into an input pipe, which it then
// closes so the program sees the input end.
struct PipeCopy {
  OwnedHandle pipe;
  std::string text;
  bool toPipe = false;
  OwnedHandle thread;
};

DWORD WINAPI CopyPipe(void* parameter) {
  auto* copy = static_cast<PipeCopy*>(parameter);
  if (copy->toPipe) {
    std::size_t at = 0;
    while (at < copy->text.size()) {
      const std::size_t left = copy->text.size() - at;
      const DWORD chunk = left < kCopyBufferSize ? static_cast<DWORD>(left) : kCopyBufferSize;
      DWORD written = 0;
      if (WriteFile(copy->pipe.Get(), copy->text.data() + at, chunk, &written, nullptr) == FALSE)
        break;
      at += written;
    }
    copy->pipe.Reset();
    return 0;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  for (;;) {
    DWORD got = 0;
    if (ReadFile(copy->pipe.Get(), buffer.get(), kCopyBufferSize, &got, nullptr) == FALSE ||
        got == 0)
      break;
    copy->text.append(buffer.get(), got);
  }
  return 0;
}

// --- The job's environment ---------------------------------------------------

std::string Utf8FromWide(const wchar_t* wide, int size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8FromAnsi(const std::string& ansi) {
  const std::wstring wide = WideFromAnsi(ansi);
  return Utf8FromWide(wide.data(), static_cast<int>(wide.size()));
}

// The job's environment as a UTF-16 block, so what the host's own holds
// reaches the job whole (the changes are texts in the ANSI code page, as the
// record's); empty for this process's own, unchanged.
std::wstring EnvironmentBlockFor(const JobEnvironment& environment) {
  if (environment.inherit && environment.changes.empty()) return std::wstring();
  std::vector<std::string> own;
  if (environment.inherit) {
    wchar_t* block = GetEnvironmentStringsW();
    if (block != nullptr) {
      for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1)
        own.push_back(Utf8FromWide(p, static_cast<int>(std::wcslen(p))));
      FreeEnvironmentStringsW(block);
    }
  }
  JobEnvironment changes = environment;
  changes.inherit = true;
  for (EnvironmentChange& change : changes.changes) {
    change.name = Utf8FromAnsi(change.name);
    change.value = Utf8FromAnsi(change.value);
  }
  return WideFromUtf8(EnvironmentBlock(JobEntries(changes, own)));
}

// --- Running a job -------------------------------------------------------------

// A job object that ends every process in it when its last handle closes.
OwnedHandle MakeJobObject() {
  OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof limits) == FALSE) {
    job.Reset();
  }
  return job;
}

// Ends every process of the job and waits until the agent has gone.
void EndJob(HANDLE job, HANDLE agent, UINT code) {
  if (job != nullptr) TerminateJobObject(job, code);
  if (WaitForSingleObject(agent, kEndWaitMs) != WAIT_OBJECT_0) TerminateProcess(agent, code);
  WaitForSingleObject(agent, kEndWaitMs);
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

// The job's folder, removed when RunJob returns, whichever way.
class JobFolder {
 public:
  explicit JobFolder(std::string path) : path_(std::move(path)) {}
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  ~JobFolder() {
    if (!path_.empty()) RemoveFolder(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

RunResult RunJob(const RunRequest& request) {
  RunResult result;
  const JobFolder folder(MakeTempFolder(request.folderPrefix));
  if (folder.Path().empty()) {
    result.problem = Failure("cannot make a temporary folder", GetLastError());
    return result;
  }
  const std::string recordPath = folder.Path() + "job.rec";
  const std::string flagPath = folder.Path() + "job.flg";
  JobRecord record;
  if (!EncodeJob(request.job, flagPath, &record, &result.problem)) return result;
  if (!WriteWholeFile(recordPath, &record, sizeof record) || !CreateFlagFile(flagPath)) {
    result.problem = Failure("cannot write the job files in " + folder.Path(), GetLastError());
    return result;
  }
  const bool inheritableNow = request.handleGuard == HandleGuard::kNone;
  PreparedStream streams[3];
  const Stream* wanted[] = {&request.input, &request.output, &request.error};
  for (int slot = 0; slot < 3; ++slot) {
    if (!PrepareStream(*wanted[slot], slot, inheritableNow, &streams[slot], &result.problem))
      return result;
  }
  OwnedHandle job = MakeJobObject();
  if (!job && request.timeoutMs != 0) {
    // Without the job a time limit could end the agent but not its program.
    result.problem = Failure("cannot make a job object for the time limit", GetLastError());
    return result;
  }

  ProcessStart start;
  start.application = request.agentPath;
  start.commandLine = QuoteAlways(request.agentPath) + " " + QuoteAlways(recordPath);
  if (request.debug) start.commandLine += " 1";
  // Suspended until it is in the job, so nothing it starts escapes the job.
  // In a process group of its own, where Ctrl-C is off for the agent and the
  // program: Ctrl-C reaches this process alone, which ends the job, and the
  // job cannot finish first on a program the key press ended.
  start.flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  std::wstring environment = EnvironmentBlockFor(request.environment);
  if (!environment.empty()) {
    start.environment = environment.data();
    start.wideEnvironment = true;
  }
  const HANDLE passed[] = {streams[0].passed, streams[1].passed, streams[2].passed};
  (void)std::fflush(stdout);
  PROCESS_INFORMATION started;
  DWORD startError = 0;
  const bool agentStarted = StartInheriting(start, passed, request.handleGuard, &started,
                                            &startError, &result.startedUnderLock);
  result.startedUnderLock =
      result.startedUnderLock && request.handleGuard == HandleGuard::kHandleList;
  // The job's ends are the agent's now: a pipe ends when its tree lets go.
  for (PreparedStream& stream : streams) stream.child.Reset();
  if (!agentStarted) {
    result.prepared = true;
    result.seen.agentStarted = false;
    result.seen.startError = startError;
    return result;
  }
  const OwnedHandle agent(started.hProcess);
  OwnedHandle agentThread(started.hThread);
  if (job && AssignProcessToJobObject(job.Get(), agent.Get()) == FALSE) {
    if (request.timeoutMs != 0) {
      const DWORD error = GetLastError();
      TerminateProcess(agent.Get(), kHostExitAgentFailed);
      WaitForSingleObject(agent.Get(), kEndWaitMs);
      result.problem = Failure("cannot put the agent in a job object for the time limit", error);
      return result;
    }
    job.Reset();
  }
  if (request.guardFolder) StartFolderGuard(folder.Path(), started.dwProcessId);

  // The kit's pipes are served by threads of their own, so a program that
  // fills one pipe while another waits never stalls; the host's are handed
  // over.
  PipeCopy copies[3];
  JobPipes pipes;
  HANDLE* handedOver[] = {&pipes.input, &pipes.output, &pipes.error};
  for (int slot = 0; slot < 3; ++slot) {
    if (streams[slot].kind == Stream::Kind::kPipe) {
      *handedOver[slot] = streams[slot].ours.Release();
    } else if (streams[slot].kind == Stream::Kind::kCapture) {
      copies[slot].pipe = std::move(streams[slot].ours);
      copies[slot].toPipe = slot == 0;
      if (slot == 0) copies[slot].text = request.input.input;
      copies[slot].thread.Reset(CreateThread(nullptr, 0, CopyPipe, &copies[slot], 0, nullptr));
      // Without its thread a pipe is closed: the program sees its end.
      if (!copies[slot].thread) copies[slot].pipe.Reset();
    }
  }
  ResumeThread(agentThread.Get());
  agentThread.Reset();
  if (request.onPipes) {
    request.onPipes(pipes);
  } else {
    // Nobody to take them: the job sees its pipes closed.
    for (HANDLE* end : handedOver) OwnedHandle(*end).Reset();
  }

  const DWORD woke = WaitForAgent(agent.Get(), request.interrupt, request.timeoutMs, flagPath);
  bool timedOut = false;
  bool interrupted = false;
  if (woke == WAIT_TIMEOUT) {
    EndJob(job.Get(), agent.Get(), kTimedOutProcessCode);
    timedOut = true;
  } else if (woke == WAIT_OBJECT_0 + 1) {
    EndJob(job.Get(), agent.Get(), kHostExitInterrupted);
    interrupted = true;
  }
  DWORD agentExitCode = 0;
  GetExitCodeProcess(agent.Get(), &agentExitCode);
  result.seen.agentStarted = true;
  result.seen.agentExitCode = agentExitCode;
  result.seen.flagDeleted = !PathExists(flagPath);
  std::string recordBytes;
  if (ReadWholeFile(recordPath, &recordBytes)) result.seen.record = recordBytes;
  result.seen.timedOut = timedOut;
  // The agent ended by the console's Ctrl-C, whatever the handler here saw.
  result.seen.interrupted = interrupted || (!timedOut && agentExitCode == kHostExitInterrupted &&
                                            !result.seen.flagDeleted);
  if (result.seen.interrupted && !interrupted) EndJob(job.Get(), agent.Get(), kHostExitInterrupted);
  // Closing the job ends whatever the program left running, and with it the
  // last holders of the job's pipes: the copies reach their ends.
  const DWORD ended = GetTickCount();
  job.Reset();
  for (PipeCopy& copy : copies) {
    if (copy.thread) WaitForSingleObject(copy.thread.Get(), INFINITE);
  }
  result.pipeWaitMs = GetTickCount() - ended;
  result.output = std::move(copies[1].text);
  result.error = std::move(copies[2].text);
  result.prepared = true;
  return result;
}

std::string FindProgramOnDisk(const std::string& program, const std::string& workDir,
                              const JobEnvironment& environment) {
  std::string path;
  if (environment.inherit && environment.changes.empty()) {
    const DWORD n = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (n != 0) {
      path.resize(n);
      const DWORD got = GetEnvironmentVariableA("PATH", path.data(), n);
      path.resize(got < n ? got : 0);
    }
  } else {
    (void)FindValue(JobEntries(environment, CurrentEnvironment()), "PATH", &path);
  }
  return FindProgram(program, workDir, path,
                     [](const std::string& file) { return PathExists(file); });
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

bool StartAgent(const AgentLaunch& launch, PROCESS_INFORMATION* process, DWORD* error) {
  ProcessStart start;
  start.application = launch.agentPath;
  start.commandLine = AgentCommandLine(launch);
  start.flags = launch.creationFlags;
  start.reserved2 = launch.reserved2;
  start.ownCopies = false;
  if (!launch.currentDirectory.empty()) start.currentDirectory = launch.currentDirectory.c_str();
  // Exactly the texts given, in their order, as the A function takes them.
  std::string environment;
  if (launch.useEnvironment) {
    environment = EnvironmentBlock(launch.environment);
    start.environment = environment.data();
  }
  start.useStdHandles = launch.stdKind == StdKind::kHandle;
  const HANDLE handles[] = {
      start.useStdHandles ? launch.stdInput : GetStdHandle(STD_INPUT_HANDLE),
      start.useStdHandles ? launch.stdOutput : GetStdHandle(STD_OUTPUT_HANDLE),
      start.useStdHandles ? launch.stdError : GetStdHandle(STD_ERROR_HANDLE)};
  bool underLock = false;
  return StartInheriting(start, handles, launch.handleGuard, process, error, &underLock);
}

}  // namespace ntagent::host
