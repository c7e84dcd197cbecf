// The folder guard's command line and the job folder's name. The guard is a
// mode that deletes, so a host enters it only on the exact command line its
// own RunJob writes: the guard word first, two process ids, and a folder
// directly in the temporary folder whose name MakeTempFolder gives, made by
// the process the line names as the owner. Any other command line, the guard
// word anywhere else included, is the host's ordinary input.
#pragma once

#include <cstdint>
#include <string>

namespace ntagent::host {

// The first word of a folder guard's command line after the program.
inline constexpr const char* kGuardWord = "--ntagent-host-folder-guard";
// The start of a job folder's name, unless a host asks for another; the
// guard removes only folders named with it.
inline constexpr const char* kJobFolderPrefix = "wdx";

// A job folder's name: the prefix, then the creating process's id, a tick
// count and a counter, each in lower-case hexadecimal, joined by '-'.
std::string JobFolderName(const std::string& prefix, std::uint32_t pid, std::uint32_t tick,
                          std::uint32_t counter);

struct GuardRequest {
  std::uint32_t owner = 0;  // the host's process id
  std::uint32_t agent = 0;  // the agent's process id
  std::string folder;       // with its trailing '\'
};

// What follows the program's own word on the guard's command line.
std::string GuardArguments(const GuardRequest& request);

// True, with the request, when `commandLine` is a first word (the program,
// bare or in double quotes) and one blank followed by exactly what
// GuardArguments writes, for a folder directly in `tempFolder` (which ends
// in '\') named as JobFolderName names one with kJobFolderPrefix and the
// owner's id.
bool ParseGuardCommandLine(const std::string& commandLine, const std::string& tempFolder,
                           GuardRequest* request);

// --- On Windows (folder_guard_windows.cpp) ---------------------------------
//
// A process ended outright (TerminateProcess; under wine also SIGTERM, SIGHUP
// or a closed terminal) runs none of its own code, and its job object's
// kill-on-close ends the agent: the job folder would stay. The folder guard
// is a second copy of the host program, started in a process group of its
// own, outside the job object, with no handles of the host's: it waits until
// the host and the agent have ended and removes the folder if it is still
// there. A host that sets RunRequest::guardFolder calls, first thing in main:
//   if (FolderGuardRequested()) return RunFolderGuard();

// Starts the guard for `folder` (a job folder MakeTempFolder made with
// kJobFolderPrefix) and the agent `agentPid`; a guard that cannot be started,
// or would not take the folder, leaves it to the host's own clean-up.
void StartFolderGuard(const std::string& folder, std::uint32_t agentPid);
// Whether this process's command line is exactly a guard's (above).
bool FolderGuardRequested();
// The guard: waits for the host and the agent, removes the folder; 0, or 2
// when the command line is not a guard's.
int RunFolderGuard();

}  // namespace ntagent::host
