// Running a job on Windows. RunJob is the whole host side in one call: it
// writes the record and the flag file into a new temporary folder, starts
// the agent suspended in a job object that ends every process in it when its
// last handle closes, with the job's own standard streams and environment,
// waits on the agent's process handle (no polling) with a time limit and an
// interrupt event, reads the outcome back and removes the folder on every
// path. Many jobs may run at once from several threads: the agent inherits
// exactly its three standard handles and nothing else of this process's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/environment.h"
#include "host/folder_guard.h"
#include "host/outcome.h"
#include "host/record.h"

namespace ntagent::host {

// Where one of the job's standard streams goes. The agent's own messages
// (its banner, prompts and debug output) go to the job's standard error
// before and around the program's; AgentBannerLength (outcome.h) tells the
// banner apart.
struct Stream {
  enum class Kind {
    kInherit,  // this process's own standard handle, as a console program passes it on
    kNull,     // nothing: the null device (input ends at once, output goes nowhere)
    kFile,     // the file at `path`: input read from it; output into it, made anew or `append`ed
    kHandle,   // `handle`, open in this process: the job gets a copy, the host keeps its own
    kCapture,  // a pipe the kit serves: input from `input`, output into RunResult
    kPipe,     // a pipe the kit hands to the host (RunRequest::onPipes) to write or read itself
  };
  Kind kind = Kind::kInherit;
  std::string path;
  bool append = false;
  HANDLE handle = nullptr;
  std::string input;

  static Stream Inherit() { return Stream(); }
  static Stream Null() { return Make(Kind::kNull); }
  static Stream File(const std::string& path, bool append = false) {
    Stream stream = Make(Kind::kFile);
    stream.path = path;
    stream.append = append;
    return stream;
  }
  static Stream Handle(HANDLE handle) {
    Stream stream = Make(Kind::kHandle);
    stream.handle = handle;
    return stream;
  }
  static Stream Capture(const std::string& input = std::string()) {
    Stream stream = Make(Kind::kCapture);
    stream.input = input;
    return stream;
  }
  static Stream Pipe() { return Make(Kind::kPipe); }

 private:
  static Stream Make(Kind kind) {
    Stream stream;
    stream.kind = kind;
    return stream;
  }
};

// The host's ends of the job's kPipe streams, handed over once the agent has
// started: the host writes `input` and reads `output` and `error` (in
// threads of its own while it waits, or the job may stall on a full pipe)
// and closes each. nullptr for a stream of another kind.
struct JobPipes {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// How the agent is kept to its own handles.
enum class HandleGuard {
  // The attribute PROC_THREAD_ATTRIBUTE_HANDLE_LIST names its three standard
  // handles; where the system refuses it, the lock below.
  kHandleList,
  // A process-wide lock: one start of the kit's at a time, and the job's
  // handles inheritable only while it holds the lock. A start elsewhere in
  // the host that inherits handles without a list can still take them.
  kLock,
  // Neither: every inheritable handle of this process reaches the job, other
  // jobs' pipe ends among them. Only for showing what the others prevent.
  kNone,
};

struct RunRequest {
  std::string agentPath;
  Job job;  // program, finished argument text, directory, shell
  // The agent is a UTF-8 one (ntagent-utf8.exe, ntagent64-utf8.exe): the
  // job's texts and its environment's changes are in UTF-8 (code_page.h), and
  // so is the flag file's path the record names. Otherwise they are in the
  // ANSI code page.
  bool utf8 = false;
  bool debug = false;           // the agent's debug mode (second argument "1")
  std::uint32_t timeoutMs = 0;  // 0: no limit; at most kMaxDurationMs
  HANDLE interrupt = nullptr;   // an event; once set, the job is ended as interrupted
  std::string folderPrefix = kJobFolderPrefix;  // the temporary folder's name begins with it
  // Start a folder guard (folder_guard.h) for the job, so the folder goes
  // even when this process is ended outright. The program must call
  // RunFolderGuard when FolderGuardRequested says so. Only with the default
  // folderPrefix.
  bool guardFolder = false;

  // The job's standard streams.
  Stream input;
  Stream output;
  Stream error;
  // The job's environment: the agent is started with it, so its program
  // search (PATH, COMSPEC) and the program see it.
  JobEnvironment environment;
  // Called with the host's ends of the kPipe streams once the agent runs.
  std::function<void(const JobPipes&)> onPipes;
  HandleGuard handleGuard = HandleGuard::kHandleList;
};

struct RunResult {
  // False when the job could not be prepared (a temporary folder, a record
  // field too long, a stream's file, the job object a time limit needs):
  // `problem` says why, and nothing was started or left behind.
  bool prepared = false;
  std::string problem;
  Observation seen;  // for Classify, when prepared
  // What the job wrote to kCapture streams: the program's bytes, and on
  // standard error the agent's messages too.
  std::string output;
  std::string error;
  // The system refused the handle list and the agent was started under the
  // lock instead (HandleGuard::kHandleList only).
  bool startedUnderLock = false;
  // How long the kCapture pipes took to reach their ends once the job's
  // processes had been ended: about nothing, unless a process outside the
  // job still held one (started by the host with handles to inherit).
  std::uint32_t pipeWaitMs = 0;
};

RunResult RunJob(const RunRequest& request);

// The file the agent will start for `program` (see program_search.h), looked
// up on this system with the PATH of `environment` (this process's own by
// default); empty when none. The texts are in the ANSI code page, or in
// UTF-8 for a UTF-8 agent (`utf8`).
std::string FindProgramOnDisk(const std::string& program, const std::string& workDir,
                              const JobEnvironment& environment = JobEnvironment(),
                              bool utf8 = false);

// This process's environment, as "NAME=value" texts in the ANSI code page,
// or in UTF-8 (`utf8`).
std::vector<std::string> CurrentEnvironment(bool utf8 = false);

// --- Starting the agent by hand --------------------------------------------

// How the agent's standard handles are chosen.
enum class StdKind {
  kInherit,  // this process's own
  kHandle,   // the given handles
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
  // The handles are the caller's, passed as they are (not copied): for the
  // list they must be inheritable; a list the system refuses for them falls
  // back to the lock.
  HandleGuard handleGuard = HandleGuard::kHandleList;
};

std::string AgentCommandLine(const AgentLaunch& launch);

// Starts the agent with its three standard handles the only ones inherited
// (as `launch.handleGuard` says); false with GetLastError's code in `error`.
bool StartAgent(const AgentLaunch& launch, PROCESS_INFORMATION* process, DWORD* error);

}  // namespace ntagent::host
