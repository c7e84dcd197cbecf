#include <windows.h>

#include <cstring>

#include "host/command_text.h"
#include "host/files.h"
#include "host/folder_guard.h"

namespace ntagent::host {

namespace {

// How long the guard waits for an agent the job object is ending.
constexpr DWORD kEndWaitMs = 10000;

}  // namespace

// Starts the folder guard for `folder` and the agent `agentPid`; a guard that
// cannot be started leaves the folder to the host's own clean-up.
void StartFolderGuard(const std::string& folder, std::uint32_t agentPid) {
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
  if (!ParseGuardCommandLine(line, TempFolder(), &taken)) return;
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

bool FolderGuardRequested() {
  GuardRequest request;
  return ParseGuardCommandLine(GetCommandLineA(), TempFolder(), &request);
}

int RunFolderGuard() {
  GuardRequest request;
  if (!ParseGuardCommandLine(GetCommandLineA(), TempFolder(), &request)) return 2;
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

}  // namespace ntagent::host
