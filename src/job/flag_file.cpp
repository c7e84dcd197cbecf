#include "job/job_files.h"
#include "platform/nt.h"
#include "rt/error_number.h"
#include "rt/os_error.h"

namespace {

// A failed directory search has its own, narrower mapping.
int SearchErrorNumber(nt::u32 code) {
  switch (code) {
    case nt::kErrorFileNotFound:
    case nt::kErrorPathNotFound:
    case nt::kErrorNoMoreFiles:
      return rt::kErrNoEntry;
    case nt::kErrorNotEnoughMemory:
      return rt::kErrNoMemory;
    default:
      return rt::kErrInvalid;
  }
}

}  // namespace

bool FlagFileExists(const char* path) {
  nt::Handle search = nt::FindFirstFileA(path);
  if (search == nt::kInvalidHandle) {
    rt::SetErrorNumber(SearchErrorNumber(nt::GetLastError()));
    return false;
  }
  (void)nt::FindClose(search);
  return true;
}

bool DeleteFlagFile(const char* path) {
  if (nt::DeleteFileA(path)) return true;
  nt::u32 code = nt::GetLastError();
  // A failure that reports no error is taken as done.
  if (code == nt::kErrorSuccess) return true;
  rt::MapOsError(code);
  return false;
}
