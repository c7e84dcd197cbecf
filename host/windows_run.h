// Running a job on Windows: the only part of the host library that needs
// <windows.h>. RunJob is the whole host side in one call: it writes the
// record and the flag file into a new temporary folder, starts the agent
// suspended in a job object that ends every process in it when its last
// handle closes, waits on the agent's process handle (no polling) with a
// time limit and an interrupt event, reads the outcome back and removes the
// folder on every path. The pieces it is made of are here too, for hosts
// (and tests) that arrange a job their own way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/folder_guard.h"
#include "host/outcome.h"
#include "host/record.h"

namespace ntagent::host {

// --- Running a job -------------------------------------------------------

struct RunRequest {
  std::string agentPath;
  Job job;  // program, finished argument text, directory, shell
  // The agent is a UTF-8 one (ntagent-utf8.exe, ntagent64-utf8.exe): the
  // job's texts are in UTF-8 (code_page.h), and so is the flag file's path
  // the record names. Otherwise they are in the ANSI code page.
  bool utf8 = false;
  bool debug = false;                // the agent's debug mode (second argument "1")
  std::uint32_t timeoutMs = 0;       // 0: no limit; at most kMaxDurationMs
  HANDLE interrupt = nullptr;        // an event; once set, the job is ended as interrupted
  std::string folderPrefix = kJobFolderPrefix;  // the temporary folder's name begins with it
  // Start a folder guard (below) for the job, so the folder goes even when
  // this process is ended outright. The program must call RunFolderGuard
  // when FolderGuardRequested says so. Only with the default folderPrefix.
  bool guardFolder = false;
};

struct RunResult {
  // False when the job could not be prepared (a temporary folder, a record
  // field too long, the job object a time limit needs): `problem` says why,
  // and nothing was started or left behind.
  bool prepared = false;
  std::string problem;
  Observation seen;  // for Classify, when prepared
};

RunResult RunJob(const RunRequest& request);

// The folder the running job's files are in (with a trailing '\'), or empty:
// for a handler that must remove it when the process is being ended.
std::string RunningJobFolder();

// A process ended outright (TerminateProcess; under wine also SIGTERM, SIGHUP
// or a closed terminal) runs none of its own code, and its job object's
// kill-on-close ends the agent: the job folder would stay. The folder guard
// is a second copy of the host program, started in a process group of its
// own, outside the job object, with no handles of the host's: it waits until
// the host and the agent have ended and removes the folder if it is still
// there. A host that sets RunRequest::guardFolder calls, first thing in main:
//   if (FolderGuardRequested()) return RunFolderGuard();
// Only the exact command line RunJob writes for the guard asks for it (see
// folder_guard.h); the guard word anywhere else is the host's ordinary input.
bool FolderGuardRequested();
int RunFolderGuard();

// The file the agent will start for `program` (see program_search.h), looked
// up on this system with this process's PATH; empty when none. The texts
// are in the ANSI code page, or in UTF-8 for a UTF-8 agent (`utf8`).
std::string FindProgramOnDisk(const std::string& program, const std::string& workDir,
                              bool utf8 = false);

// `wide` in the ANSI code page; false when a character has no byte there
// (`ansi` then holds the plain conversion, with '?' for such characters).
bool AnsiFromWide(const std::wstring& wide, std::string* ansi);
// An ANSI text as UTF-16, for messages and JSON.
std::wstring WideFromAnsi(const std::string& ansi);
// `wide` in UTF-8, the UTF-8 agents' code page; false at an unpaired
// surrogate, which has no UTF-8 form (`utf8` then holds the text before it).
bool Utf8FromWide(const std::wstring& wide, std::string* utf8);
// A UTF-8 text as UTF-16.
std::wstring WideFromUtf8(const std::string& utf8);

// --- Files -----------------------------------------------------------------

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string* bytes);
bool PathExists(const std::string& path);
// An empty flag file; false when it cannot be created.
bool CreateFlagFile(const std::string& path);
// The directory that holds this program's executable, with a trailing '\'.
std::string ExecutableDir();
// A new, empty, uniquely named folder under the user's temporary directory,
// with a trailing '\'; empty on failure.
std::string MakeTempFolder(const std::string& prefix);
// Deletes `folder` and everything in it; true when it is gone. A link or
// junction in it is removed as itself, never entered, and what it points at
// is never touched; where the system cannot remove a link as itself (wine
// resolves every link it opens), the link stays, and the folder with it.
bool RemoveFolder(const std::string& folder);
// The system's text for an error code from GetLastError, without the line
// break it ends with; "unknown error" when there is none.
std::string SystemMessage(DWORD error);

// --- Starting the agent by hand --------------------------------------------

// How the agent's standard handles are chosen.
enum class StdKind {
  kInherit,  // whatever this process has (no STARTF_USESTDHANDLES from us)
  kHandle,   // the given inheritable handles
};

struct AgentLaunch {
  std::string agentPath;
  // The agent's command line after its own (quoted) path. When `rawArguments`
  // is set, it is used as written; otherwise the quoted record path followed
  // by each of `extraArguments`, quoted.
  bool useRawArguments = false;
  std::string rawArguments;
  std::string recordPath;
  std::vector<std::string> extraArguments;

  StdKind stdKind = StdKind::kInherit;
  HANDLE stdInput = nullptr;
  HANDLE stdOutput = nullptr;
  HANDLE stdError = nullptr;

  // When `useEnvironment` is set, exactly these name=value texts (in this
  // order); otherwise this process's environment is inherited.
  bool useEnvironment = false;
  std::vector<std::string> environment;

  std::string currentDirectory;          // empty for this process's own
  std::vector<unsigned char> reserved2;  // the reserved start-up pair; empty for none
  DWORD creationFlags = 0;
};

std::string AgentCommandLine(const AgentLaunch& launch);
std::string EnvironmentBlock(const std::vector<std::string>& entries);
std::vector<std::string> CurrentEnvironment();

// Starts the agent; false with GetLastError's code in `error`.
bool StartAgent(const AgentLaunch& launch, PROCESS_INFORMATION* process, DWORD* error);

// What a watching host saw of one agent run.
struct JobOutcome {
  bool agentStarted = false;
  DWORD startError = 0;
  DWORD agentExitCode = 0;
  bool flagDeleted = false;
  // The record as it was when the flag file was first seen gone, and once
  // the agent had ended.
  bool snapshotTaken = false;
  std::string recordAtFlagGone;
  std::string recordAtEnd;
  bool recordReadable = false;
  JobRecord record{};  // from recordAtEnd when it holds a whole record
};

// Starts the agent and watches the flag file every millisecond until it is
// gone or the agent has ended, so a test can see the record at the moment
// the flag file went. A host that only needs the outcome uses RunJob, which
// blocks on the process instead. `flagPath` may be empty (nothing to watch);
// `onStarted` is called with the process handle before the wait.
JobOutcome RunAgent(const AgentLaunch& launch, const std::string& flagPath,
                    const std::function<void(HANDLE)>& onStarted = nullptr);

// Fills `outcome` once the agent `process` has ended: its exit code, whether
// the flag file is gone, and the record as the agent left it (read after the
// flag file was looked at).
void FinishOutcome(HANDLE process, const std::string& recordPath, const std::string& flagPath,
                   JobOutcome* outcome);

// The observation Classify takes.
Observation Observe(const JobOutcome& outcome);

}  // namespace ntagent::host
