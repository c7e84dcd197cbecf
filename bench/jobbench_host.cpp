// The host side every scenario shares, through the host library: the job's
// files, its record, its folder and the checks of its outcome.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/command_text.h"
#include "host/files.h"
#include "host/record.h"
#include "jobbench.h"
#include "tests/support/std_handles.h"

namespace host = ntagent::host;

namespace jobbench {

// GetLastError is read as an argument, before the message is printed; it goes to stdout and is
// flushed so it lands in order with the results, and exit code 2 sets a failed run apart from a
// finished one.
void Fail(const char* what, const std::string& detail) {
  std::fprintf(stdout, "jobbench: %s: %s (error %lu)\n", what, detail.c_str(),
               static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
  std::exit(2);
}

// Raw ticks as a double; callers divide a difference by Setup::ticksPerMs, e.g. at 10,000,000
// ticks per second that is 10,000 per ms, so 25,000 ticks are 2.5 ms.
double NowTicks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart);
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  // On success GetFullPathNameA returns the length without the terminator; when the buffer is
  // short it returns the size it needs, so MAX_PATH or more means the path did not fit.
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) Fail("GetFullPathNameA", path);
  return std::string(full, length);
}

std::string ProgramPath(const std::string& chosen, const char* name) {
  return FullPath(chosen.empty() ? host::ExecutableDir() + name : chosen);
}

Setup MakeSetup(const Options& options) {
  Setup setup;
  setup.child =
      FullPath(options.child.empty() ? host::ExecutableDir() + "bench_child.exe" : options.child);
  if (!host::PathExists(setup.child)) Fail("missing", setup.child);
  if (options.folder.empty()) {
    const std::string temp = host::TempFolder();
    if (temp.empty()) Fail("GetTempPathA", "temporary folder");
    // The process id in the name gives two runs at once separate job folders.
    setup.folder = temp + "jobbench-" + std::to_string(GetCurrentProcessId());
  } else {
    setup.folder = FullPath(options.folder);
  }
  // An existing folder is accepted, so --dir may name one that is already there.
  if (!CreateDirectoryA(setup.folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("CreateDirectoryA", setup.folder);
  }
  // The separator is added only after the folder is made, so the paths below are plain
  // concatenations.
  if (setup.folder.back() != '\\') setup.folder += '\\';
  setup.recordPath = setup.folder + "job.rec";
  setup.flagPath = setup.folder + "job.flag";

  setup.inheritStd = options.inheritStd;
  // Opened inheritable because StartAndWait passes TRUE for handle inheritance, which is how the
  // children receive it as their standard handles.
  setup.nul = ntagent::support::OpenInheritableNul();
  if (setup.nul == INVALID_HANDLE_VALUE) Fail("CreateFileA", "NUL");

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  setup.ticksPerMs = static_cast<double>(frequency.QuadPart) / 1000.0;
  return setup;
}

void EndSetup(const Setup& setup, const Options& options) {
  DeleteFileA(setup.recordPath.c_str());
  DeleteFileA(setup.flagPath.c_str());
  // Only the folder made under the temporary folder is removed; RemoveDirectoryA removes only an
  // empty folder, so the record and flag go first.
  if (options.folder.empty()) RemoveDirectoryA(setup.folder.c_str());
  CloseHandle(setup.nul);
}

DWORD StartAndWait(const Setup& setup, const char* application, const std::string& commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (!setup.inheritStd) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = setup.nul;
    startup.hStdOutput = setup.nul;
    startup.hStdError = setup.nul;
  }
  PROCESS_INFORMATION process = {};
  // A writable, NUL-terminated copy, since CreateProcessA takes the command line as a non-const
  // buffer.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // With a null application, as RunCmd passes, the program comes from the command line's first
  // token.
  if (!CreateProcessA(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    Fail("CreateProcessA", commandLine);
  }
  // The exit code is read only after the wait, so it is the final one and never STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

std::string JobCommandLine(const std::string& agent, const std::string& recordPath) {
  return host::QuoteArgument(agent) + " " + host::QuoteArgument(recordPath);
}

JobRecord MakeRecord(const Setup& setup, const std::string& flagPath, bool shell) {
  host::Job job;
  job.program = setup.child;
  job.shell = shell;
  JobRecord record;
  std::string problem;
  if (!host::EncodeJob(job, flagPath, &record, &problem)) Fail("record field too long", problem);
  // Neither a status nor an exit code the agent could leave.
  record.lErrorCode = -1;
  record.lExitCode = -1;
  return record;
}

void WriteJob(const std::string& recordPath, const std::string& flagPath, const JobRecord& record) {
  if (!host::WriteWholeFile(recordPath, host::RecordBytes(record))) Fail("write", recordPath);
  if (!host::CreateFlagFile(flagPath)) Fail("create", flagPath);
}

void CheckJob(const std::string& agent, DWORD agentExit, const std::string& recordPath,
              const std::string& flagPath) {
  // The agent deletes the flag file before it ends; a flag still there once
  // it has ended is a failed job, not something to wait for.
  bool flagGone = !host::PathExists(flagPath);
  JobRecord outcome = {};
  std::string bytes;
  bool readable = host::ReadWholeFile(recordPath, &bytes) && host::RecordFromBytes(bytes, &outcome);
  if (agentExit != 0 || !flagGone || !readable || outcome.lErrorCode != AGENT_OK ||
      outcome.lExitCode != 0) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "exit %lu, flag %s, lErrorCode 0x%lX, lExitCode %ld",
                  static_cast<unsigned long>(agentExit), flagGone ? "gone" : "left",
                  static_cast<unsigned long>(outcome.lErrorCode),
                  static_cast<long>(outcome.lExitCode));
    // Cleared so Fail prints error 0 rather than a code left by the file calls above, which are
    // not what failed.
    SetLastError(0);
    Fail(agent.c_str(), detail);
  }
}

}  // namespace jobbench
