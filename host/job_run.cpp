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

// One start with `inherit` and the list, the listed handles inheritable for
// it when they are this process's own copies.
bool StartOnce(const ProcessStart& start, const HANDLE (&handles)[3], BOOL inherit,
               LPPROC_THREAD_ATTRIBUTE_LIST attributes, const std::vector<HANDLE>& list,
               PROCESS_INFORMATION* process, DWORD* error) {
  if (start.ownCopies) SetInheritable(list, true);
  const bool started = CreateWith(start, handles, inherit, attributes, process);
  *error = started ? 0 : GetLastError();
  if (start.ownCopies) SetInheritable(list, false);
  return started;
}

enum class ListStart { kStarted, kFailed, kRefused };

// A start with the attribute list naming `list`; kRefused where the system
// has no list or refuses it, so the caller takes the lock.
ListStart StartWithList(const ProcessStart& start, const HANDLE (&handles)[3],
                        std::vector<HANDLE>* list, PROCESS_INFORMATION* process, DWORD* error) {
  const AttributeCalls& calls = Attributes();
  if (calls.initialize == nullptr || calls.update == nullptr || calls.remove == nullptr)
    return ListStart::kRefused;
  if (list->empty()) {
    // Nothing to inherit: a console's pseudo handles reach a program on the
    // same console without it.
    return StartOnce(start, handles, FALSE, nullptr, *list, process, error) ? ListStart::kStarted
                                                                            : ListStart::kFailed;
  }
  SIZE_T size = 0;
  calls.initialize(nullptr, 1, 0, &size);
  std::unique_ptr<unsigned char[]> storage(new unsigned char[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (calls.initialize(attributes, 1, 0, &size) == FALSE) return ListStart::kRefused;
  bool started = false;
  if (calls.update(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list->data(),
                   list->size() * sizeof(HANDLE), nullptr, nullptr) != FALSE) {
    started = StartOnce(start, handles, TRUE, attributes, *list, process, error);
  } else {
    *error = GetLastError();
  }
  calls.remove(attributes);
  if (started) return ListStart::kStarted;
  // Only a refused list falls back; any other failure is the start's.
  return *error == ERROR_INVALID_PARAMETER || *error == ERROR_NOT_SUPPORTED ? ListStart::kRefused
                                                                            : ListStart::kFailed;
}

// Starts with exactly `handles` inherited (`guard`). False with the system's
// error in *error; *underLock says whether the lock was taken.
bool StartInheriting(const ProcessStart& start, const HANDLE (&handles)[3], HandleGuard guard,
                     PROCESS_INFORMATION* process, DWORD* error, bool* underLock) {
  std::vector<HANDLE> list = Listable(handles);
  if (guard == HandleGuard::kHandleList) {
    const ListStart listed = StartWithList(start, handles, &list, process, error);
    if (listed != ListStart::kRefused) return listed == ListStart::kStarted;
    guard = HandleGuard::kLock;
  }
  if (guard == HandleGuard::kNone)
    return StartOnce(start, handles, TRUE, nullptr, list, process, error);
  *underLock = true;
  const StartLockHeld held;
  return StartOnce(start, handles, TRUE, nullptr, list, process, error);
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

const char* const kStreamNames[] = {"standard input", "standard output", "standard error"};

// This process's own standard handle for `slot`: a copy, or a console pseudo
// handle (or none) passed as it is, which it says.
bool InheritOwn(int slot, bool inheritableNow, PreparedStream* out) {
  static const DWORD kStdIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE own = GetStdHandle(kStdIds[slot]);
  if (own == nullptr || own == INVALID_HANDLE_VALUE || IsConsolePseudoHandle(own)) {
    out->passed = own == INVALID_HANDLE_VALUE ? nullptr : own;
    return true;
  }
  out->child = Duplicate(own, inheritableNow);
  return false;
}

// The null device or the stream's file, opened for the job.
void OpenForJob(const Stream& stream, bool input, SECURITY_ATTRIBUTES* security,
                PreparedStream* out) {
  const bool null = stream.kind == Stream::Kind::kNull;
  const std::string path = null ? std::string("NUL") : stream.path;
  const bool append = stream.append && !null;
  const DWORD access = input ? GENERIC_READ : (append ? FILE_APPEND_DATA : GENERIC_WRITE);
  const DWORD disposition = input || null ? OPEN_EXISTING : (append ? OPEN_ALWAYS : CREATE_ALWAYS);
  out->child.Reset(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe: the job's end and this process's.
void MakePipe(bool input, SECURITY_ATTRIBUTES* security, PreparedStream* out) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, security, 0) == FALSE) return;
  out->child.Reset(input ? read : write);
  out->ours.Reset(input ? write : read);
}

// `slot` is 0, 1 or 2 (input, output, error). Handles are made inheritable
// now only for HandleGuard::kNone, which stands for a kit without a guard:
// pipes with both ends inheritable from their making.
bool PrepareStream(const Stream& stream, int slot, bool inheritableNow, PreparedStream* out,
                   std::string* problem) {
  SECURITY_ATTRIBUTES security = {static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr,
                                  inheritableNow ? TRUE : FALSE};
  out->kind = stream.kind;
  switch (stream.kind) {
    case Stream::Kind::kInherit:
      if (InheritOwn(slot, inheritableNow, out)) return true;
      break;
    case Stream::Kind::kHandle:
      out->child = Duplicate(stream.handle, inheritableNow);
      break;
    case Stream::Kind::kNull:
    case Stream::Kind::kFile:
      OpenForJob(stream, slot == 0, &security, out);
      break;
    case Stream::Kind::kCapture:
    case Stream::Kind::kPipe:
      MakePipe(slot == 0, &security, out);
      break;
  }
  if (!out->child) {
    const std::string what =
        stream.kind == Stream::Kind::kFile
            ? "cannot open " + stream.path + " for " + kStreamNames[slot]
            : std::string("cannot make ") + kStreamNames[slot] + " for the job";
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

// An environment entry as UTF-8, whole: a character UTF-8 cannot hold (an
// unpaired surrogate) becomes U+FFFD rather than ending the entry there.
std::string EntryInUtf8(const wchar_t* wide) {
  const int size = static_cast<int>(std::wcslen(wide));
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), n, nullptr, nullptr);
  return text;
}

// An ANSI text in UTF-8, which has a form for every ANSI character.
std::string Utf8FromAnsi(const std::string& ansi) {
  std::string utf8;
  (void)Utf8FromWide(WideFromAnsi(ansi), &utf8);
  return utf8;
}

// The job's environment as a UTF-16 block, so what the host's own holds
// reaches the job whole (the changes are texts in the ANSI code page, as the
// record's, in UTF-8 for a UTF-8 agent); empty for this process's own,
// unchanged.
std::wstring EnvironmentBlockFor(const JobEnvironment& environment, bool utf8) {
  if (environment.inherit && environment.changes.empty()) return std::wstring();
  std::vector<std::string> own;
  if (environment.inherit) {
    wchar_t* block = GetEnvironmentStringsW();
    if (block != nullptr) {
      for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1)
        own.push_back(EntryInUtf8(p));
      FreeEnvironmentStringsW(block);
    }
  }
  JobEnvironment changes = environment;
  changes.inherit = true;
  if (!utf8) {
    for (EnvironmentChange& change : changes.changes) {
      change.name = Utf8FromAnsi(change.name);
      change.value = Utf8FromAnsi(change.value);
    }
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

// The job's files in its folder: false with `problem` set.
bool WriteJobFiles(const Job& job, bool utf8, const std::string& folder, std::string* problem) {
  JobRecord record;
  // The record names the flag file in the agent's code page.
  const std::string flagPath = folder + "job.flg";
  if (!EncodeJob(job, utf8 ? Utf8FromAnsi(flagPath) : flagPath, &record, problem)) return false;
  if (!WriteWholeFile(folder + "job.rec", &record, sizeof record) ||
      !CreateFlagFile(folder + "job.flg")) {
    *problem = Failure("cannot write the job files in " + folder, GetLastError());
    return false;
  }
  return true;
}

// The agent's start: suspended until it is in the job, so nothing it starts
// escapes the job; in a process group of its own, where Ctrl-C is off for
// the agent and the program: Ctrl-C reaches this process alone, which ends
// the job, and the job cannot finish first on a program the key press ended.
ProcessStart AgentStart(const RunRequest& request, const std::string& recordPath,
                        std::wstring* environment) {
  ProcessStart start;
  start.application = request.agentPath;
  start.commandLine = QuoteAlways(request.agentPath) + " " + QuoteAlways(recordPath);
  if (request.debug) start.commandLine += " 1";
  start.flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  *environment = EnvironmentBlockFor(request.environment, request.utf8);
  if (!environment->empty()) {
    start.environment = environment->data();
    start.wideEnvironment = true;
  }
  return start;
}

// The kit's pipes, each served by a thread of its own, so a program that
// fills one pipe while another waits never stalls; the host's handed over.
void ServePipes(const RunRequest& request, PreparedStream (&streams)[3], PipeCopy (&copies)[3]) {
  JobPipes pipes;
  HANDLE* handedOver[] = {&pipes.input, &pipes.output, &pipes.error};
  for (int slot = 0; slot < 3; ++slot) {
    if (streams[slot].kind == Stream::Kind::kPipe) {
      *handedOver[slot] = streams[slot].ours.Release();
    } else if (streams[slot].kind == Stream::Kind::kCapture) {
      PipeCopy& copy = copies[slot];
      copy.pipe = std::move(streams[slot].ours);
      copy.toPipe = slot == 0;
      if (slot == 0) copy.text = request.input.input;
      copy.thread.Reset(CreateThread(nullptr, 0, CopyPipe, &copy, 0, nullptr));
      // Without its thread a pipe is closed: the program sees its end.
      if (!copy.thread) copy.pipe.Reset();
    }
  }
  if (request.onPipes) {
    request.onPipes(pipes);
  } else {
    // Nobody to take them: the job sees its pipes closed.
    for (HANDLE* end : handedOver) OwnedHandle(*end).Reset();
  }
}

// Waits for the agent (ending the job at its limit or on the interrupt) and
// fills `seen` from what it left.
void AwaitAgent(const RunRequest& request, HANDLE job, HANDLE agent, const std::string& folder,
                Observation* seen) {
  const std::string flagPath = folder + "job.flg";
  const DWORD woke = WaitForAgent(agent, request.interrupt, request.timeoutMs, flagPath);
  const bool timedOut = woke == WAIT_TIMEOUT;
  const bool interrupted = woke == WAIT_OBJECT_0 + 1;
  if (timedOut || interrupted)
    EndJob(job, agent, timedOut ? kTimedOutProcessCode : kHostExitInterrupted);
  DWORD agentExitCode = 0;
  GetExitCodeProcess(agent, &agentExitCode);
  seen->agentStarted = true;
  seen->agentExitCode = agentExitCode;
  seen->flagDeleted = !PathExists(flagPath);
  std::string recordBytes;
  if (ReadWholeFile(folder + "job.rec", &recordBytes)) seen->record = recordBytes;
  seen->timedOut = timedOut;
  // The agent ended by the console's Ctrl-C, whatever the handler here saw.
  seen->interrupted =
      interrupted || (!timedOut && agentExitCode == kHostExitInterrupted && !seen->flagDeleted);
  if (seen->interrupted && !interrupted) EndJob(job, agent, kHostExitInterrupted);
}

}  // namespace

RunResult RunJob(const RunRequest& request) {
  RunResult result;
  // Every handle below is owned: whichever way this returns, each is closed
  // once, and the folder is removed last.
  const JobFolder folder(MakeTempFolder(request.folderPrefix));
  if (folder.Path().empty()) {
    result.problem = Failure("cannot make a temporary folder", GetLastError());
    return result;
  }
  if (!WriteJobFiles(request.job, request.utf8, folder.Path(), &result.problem)) return result;
  PreparedStream streams[3];
  const Stream* wanted[] = {&request.input, &request.output, &request.error};
  for (int slot = 0; slot < 3; ++slot) {
    if (!PrepareStream(*wanted[slot], slot, request.handleGuard == HandleGuard::kNone,
                       &streams[slot], &result.problem))
      return result;
  }
  OwnedHandle job = MakeJobObject();
  if (!job && request.timeoutMs != 0) {
    // Without the job a time limit could end the agent but not its program.
    result.problem = Failure("cannot make a job object for the time limit", GetLastError());
    return result;
  }

  std::wstring environment;
  const ProcessStart start = AgentStart(request, folder.Path() + "job.rec", &environment);
  const HANDLE passed[] = {streams[0].passed, streams[1].passed, streams[2].passed};
  (void)std::fflush(stdout);
  PROCESS_INFORMATION started;
  DWORD startError = 0;
  bool underLock = false;
  const bool agentStarted =
      StartInheriting(start, passed, request.handleGuard, &started, &startError, &underLock);
  result.startedUnderLock = underLock && request.handleGuard == HandleGuard::kHandleList;
  // The job's ends are the agent's now: a pipe ends when its tree lets go.
  for (PreparedStream& stream : streams) stream.child.Reset();
  if (!agentStarted) {
    result.prepared = true;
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
  PipeCopy copies[3];
  ServePipes(request, streams, copies);
  ResumeThread(agentThread.Get());
  agentThread.Reset();
  AwaitAgent(request, job.Get(), agent.Get(), folder.Path(), &result.seen);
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
                              const JobEnvironment& environment, bool utf8) {
  std::string path;
  if (environment.inherit && environment.changes.empty()) {
    if (utf8) {
      const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
      std::wstring wide(n, L'\0');
      const DWORD got = n != 0 ? GetEnvironmentVariableW(L"PATH", wide.data(), n) : 0;
      wide.resize(got < n ? got : 0);
      (void)Utf8FromWide(wide, &path);
    } else {
      const DWORD n = GetEnvironmentVariableA("PATH", nullptr, 0);
      if (n != 0) {
        path.resize(n);
        const DWORD got = GetEnvironmentVariableA("PATH", path.data(), n);
        path.resize(got < n ? got : 0);
      }
    }
  } else {
    (void)FindValue(JobEntries(environment, CurrentEnvironment(utf8)), "PATH", &path);
  }
  if (utf8) {
    return FindProgram(program, workDir, path, [](const std::string& file) {
      return GetFileAttributesW(WideFromUtf8(file).c_str()) != INVALID_FILE_ATTRIBUTES;
    });
  }
  return FindProgram(program, workDir, path,
                     [](const std::string& file) { return PathExists(file); });
}

std::vector<std::string> CurrentEnvironment(bool utf8) {
  // Read wide and converted, as the A function does: it is declared only when
  // UNICODE is not, and hosts built with -municode define it.
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    std::string entry;
    if (utf8) {
      entry = EntryInUtf8(p);
    } else {
      AnsiFromWide(p, &entry);
    }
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
