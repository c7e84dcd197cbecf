/*
 * Finds and starts a job's program and waits for it. LaunchProgram tries the name through
 * LaunchCandidate, then, when it was not found and holds no '/', each PATH element through
 * search::WalkPath. LaunchCandidate turns a bare name into ".\NAME" and probes it as written or
 * with each extension; a file that exists goes through StartResolved, which builds the command
 * line, to StartAndWait. That passes the agent's file slots in an inheritance block of the image's
 * width, waits, and takes the exit code. Each failure returns -1 with the error number set.
 */
#include "launch/launch.h"

#include <cstring>

#include "launch/inheritance.h"
#include "launch/search_rules.h"
#include "platform/nt.h"
#include "rt/environment.h"
#include "rt/error_number.h"
#include "rt/os_error.h"

namespace {

constexpr nt::u32 kStartupInfoSize = 68;

char* TakeText(std::size_t size) {
  auto* text = static_cast<char*>(nt::HeapAlloc(size));
  // Setting the error number here lets every caller just return -1.
  if (text == nullptr) rt::SetErrorNumber(rt::kErrNoMemory);
  return text;
}

int StartResolved(const char* resolved, const LaunchRequest& request, std::int32_t* exitCode) {
  char* commandLine = BuildCommandLine(request);
  if (commandLine == nullptr) return -1;
  int result = StartAndWait(resolved, commandLine, exitCode);
  nt::HeapFree(commandLine);
  return result;
}

// Tries the extensions in their fixed order; the first that exists is started.
int LaunchWithExtensions(const char* working, const LaunchRequest& request,
                         std::int32_t* exitCode) {
  std::size_t length = std::strlen(working);
  // Room for the name, a four-byte extension and the terminator: ".\foo" takes 10 bytes.
  char* candidate = TakeText(length + search::kExtensionLength + 1);
  if (candidate == nullptr) return -1;
  std::memcpy(candidate, working, length);
  int result = -1;
  for (const char* extension : search::kExtensions) {
    std::memcpy(candidate + length, extension, search::kExtensionLength + 1);
    // A miss leaves the probe's error number set, so the last miss's error number is what
    // LaunchProgram tests.
    if (ProbeFile(candidate) == 0) {
      result = StartResolved(candidate, request, exitCode);
      break;
    }
  }
  nt::HeapFree(candidate);
  return result;
}

}  // namespace

int ProbeFile(const char* path) {
  if (nt::GetFileAttributesA(path) != nt::kInvalidFileAttributes) return 0;
  rt::MapOsError(nt::GetLastError());
  return -1;
}

int LaunchCandidate(const char* name, const LaunchRequest& request, std::int32_t* exitCode) {
  const char* last = search::LastComponent(name);
  char* prefixed = nullptr;
  const char* working = name;
  if (last == nullptr) {
    // A bare name is looked for in the current directory.
    std::size_t length = std::strlen(name);
    // Two prefix bytes, the name and its terminator.
    prefixed = TakeText(length + 3);
    if (prefixed == nullptr) return -1;
    std::memcpy(prefixed, search::kCurrentDirPrefix, 2);
    std::memcpy(prefixed + 2, name, length + 1);
    working = prefixed;
    // The whole bare name is the component whose dot decides the extensions.
    last = name;
  }
  int result = -1;
  if (search::HasExtension(last)) {
    if (ProbeFile(working) == 0) result = StartResolved(working, request, exitCode);
  } else {
    result = LaunchWithExtensions(working, request, exitCode);
  }
  nt::HeapFree(prefixed);
  return result;
}

int LaunchProgram(const char* program, const LaunchRequest& request, std::int32_t* exitCode) {
  int result = LaunchCandidate(program, request, exitCode);
  // Only a not-found failure goes on to the PATH walk; a start, or any other error, is the answer.
  if (result == 0 || rt::ErrorNumber() != rt::kErrNoEntry) return result;
  if (!search::WalksPath(program)) return -1;
  const char* pathValue = rt::GetEnvironmentValue("PATH");
  if (pathValue == nullptr) return -1;
  char* candidate = TakeText(search::kCandidateSize);
  if (candidate == nullptr) return -1;
  // A program that was started ends the walk, whatever its exit code.
  (void)search::WalkPath(pathValue, program, candidate, [&](const char* name) {
    result = LaunchCandidate(name, request, exitCode);
    if (result == 0) return search::Tried::kFound;
    return rt::ErrorNumber() == rt::kErrNoEntry ? search::Tried::kNotFound : search::Tried::kFailed;
  });
  nt::HeapFree(candidate);
  // When the walk tries no candidate, this is still the first attempt's -1.
  return result;
}

int StartAndWait(const char* applicationName, char* commandLine, std::int32_t* exitCode) {
  nt::StartupInfo startup;
  startup.cb = kStartupInfoSize;
  std::uint16_t blockLength = 0;
  std::uint8_t* block = BuildInheritanceBlock(BlockLayoutFor(applicationName), &blockLength);
  if (block != nullptr) {
    startup.cbReserved2 = blockLength;
    startup.lpReserved2 = block;
  }
  // Cleared first, so a start that succeeds returns with error number 0.
  rt::SetErrorNumber(0);
  nt::ProcessInformation process;
  bool started = nt::CreateProcessA(applicationName, commandLine, true, 0, &startup, &process);
  // Taken before the block is freed, so the code is the start's own.
  nt::u32 code = nt::GetLastError();
  nt::HeapFree(block);
  if (!started) {
    rt::MapOsError(code);
    return -1;
  }
  // Without a finished wait and an exit code there is no outcome to report.
  nt::u32 status = 0;
  bool finished = nt::WaitForSingleObject(process.hProcess, nt::kInfinite) != nt::kWaitFailed &&
                  nt::GetExitCodeProcess(process.hProcess, &status);
  // Likewise taken before the handles are closed.
  nt::u32 failure = finished ? nt::kErrorSuccess : nt::GetLastError();
  (void)nt::CloseHandle(process.hProcess);
  (void)nt::CloseHandle(process.hThread);
  if (!finished) {
    rt::MapOsError(failure);
    return -1;
  }
  *exitCode = static_cast<std::int32_t>(status);
  return 0;
}
