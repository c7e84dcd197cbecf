/*
 * Reads and changes the process's current directory, setting the agent's error number from the
 * system code through MapOsError on failure. GetCurrentDir reads through a fixed scratch buffer
 * before copying out. After a successful switch, ChangeDirectory records the new directory as an
 * "=D:" entry in the environment table through PutEnvironmentEntry and as a variable in the
 * process environment.
 */
#include "rt/directory.h"

#include <cstring>

#include "platform/nt.h"
#include "rt/environment.h"
#include "rt/error_number.h"
#include "rt/os_error.h"

namespace rt {
namespace {

constexpr nt::u32 kScratchSize = 260;
constexpr unsigned kDriveNameLength = 3;  // "=D:"
constexpr std::size_t kPrefixLength = 4;  // "=D:="

// Records the current directory as its drive's variable. Failures here leave
// the switch done.
void RecordDriveDirectory() {
  // A zero size asks only for the length needed with the terminator, so the entry can be sized
  // before the second call.
  nt::u32 size = nt::GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return;
  // The "=X:=" prefix and a byte to spare.
  // NOLINTNEXTLINE(readability-magic-numbers)
  auto* entry = static_cast<char*>(nt::HeapAlloc(size + 5));
  if (entry == nullptr) return;
  char* directory = entry + kPrefixLength;
  nt::u32 length = nt::GetCurrentDirectoryA(size, directory);
  // A length at or above size means the directory grew between the calls; no ':' in the second
  // byte means no drive letter. Either way nothing is recorded.
  if (length == 0 || length >= size || directory[1] != ':') {
    nt::HeapFree(entry);
    return;
  }
  entry[0] = '=';
  entry[1] = directory[0];
  entry[2] = ':';
  entry[3] = '=';
  // The entry is freed only when PutEnvironmentEntry fails.
  if (!PutEnvironmentEntry(entry, kDriveNameLength)) {
    nt::HeapFree(entry);
    return;
  }
  auto* name = static_cast<char*>(nt::HeapAlloc(kDriveNameLength + 1));
  if (name == nullptr) return;
  std::memcpy(name, entry, kDriveNameLength);
  name[kDriveNameLength] = '\0';
  (void)nt::SetEnvironmentVariableA(name, entry + kPrefixLength);
  nt::HeapFree(name);
}

}  // namespace

char* GetCurrentDir(char* buffer, std::size_t size) {
  char scratch[kScratchSize];
  nt::u32 reported = nt::GetCurrentDirectoryA(kScratchSize, scratch);
  if (reported == 0) {
    MapOsError(nt::GetLastError());
    return nullptr;
  }
  std::size_t needed = static_cast<std::size_t>(reported) + 1;
  // When reported is at least 260, the scratch buffer was too small and nothing was copied. For
  // example, a 300-character directory reports 301.
  if (needed > size || reported >= kScratchSize) {
    SetErrorNumber(kErrRange);
    return nullptr;
  }
  std::memcpy(buffer, scratch, needed);
  return buffer;
}

int ChangeDirectory(const char* path) {
  if (!nt::SetCurrentDirectoryA(path)) {
    MapOsError(nt::GetLastError());
    return -1;
  }
  RecordDriveDirectory();
  return 0;
}

}  // namespace rt
