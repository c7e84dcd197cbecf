// The seam's constants against their documented Win32 values. The simulated
// NT uses the same names, so a wrong number here would pass every other
// native test and only show on a real machine (a failed flag search reporting
// the wrong detail, a share mode that locks the host out).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/nt.h"
#include "sim.h"

namespace {

struct Constant {
  const char* win32Name;
  std::uint64_t ours;
  std::uint64_t documented;
};

template <std::size_t N>
void ExpectDocumented(const Constant (&table)[N]) {
  for (const Constant& c : table)
    EXPECT_EQ(c.ours, c.documented) << c.win32Name << " is 0x" << std::hex << c.documented;
}

TEST(NtConstantsTest, SeamConstantsHaveTheirWin32Values) {
  const Constant table[] = {
      // CreateFileA access, sharing, disposition and attributes
      {"GENERIC_READ", nt::kGenericRead, 0x80000000U},
      {"GENERIC_WRITE", nt::kGenericWrite, 0x40000000U},
      {"FILE_SHARE_READ", nt::kShareRead, 0x1},
      {"FILE_SHARE_WRITE", nt::kShareWrite, 0x2},
      {"CREATE_ALWAYS", nt::kCreateAlways, 2},
      {"OPEN_EXISTING", nt::kOpenExisting, 3},
      {"OPEN_ALWAYS", nt::kOpenAlways, 4},
      {"FILE_ATTRIBUTE_NORMAL", nt::kAttributeNormal, 0x80},
      {"FILE_ATTRIBUTE_DIRECTORY", nt::kAttributeDirectory, 0x10},
      {"FILE_ATTRIBUTE_READONLY", nt::kAttributeReadOnly, 0x1},
      {"INVALID_FILE_ATTRIBUTES", nt::kInvalidFileAttributes, 0xFFFFFFFFU},
      // GetStdHandle selectors: (DWORD)-10, -11, -12
      {"STD_INPUT_HANDLE", nt::kStdInputHandle, 0xFFFFFFF6U},
      {"STD_OUTPUT_HANDLE", nt::kStdOutputHandle, 0xFFFFFFF5U},
      {"STD_ERROR_HANDLE", nt::kStdErrorHandle, 0xFFFFFFF4U},
      // GetFileType
      {"FILE_TYPE_UNKNOWN", nt::kFileTypeUnknown, 0},
      {"FILE_TYPE_DISK", nt::kFileTypeDisk, 1},
      {"FILE_TYPE_CHAR", nt::kFileTypeChar, 2},
      {"FILE_TYPE_PIPE", nt::kFileTypePipe, 3},
      // WaitForSingleObject
      {"INFINITE", nt::kInfinite, 0xFFFFFFFFU},
      {"WAIT_OBJECT_0", nt::kWaitObject0, 0},
      {"WAIT_FAILED", nt::kWaitFailed, 0xFFFFFFFFU},
      // System error codes
      {"ERROR_SUCCESS", nt::kErrorSuccess, 0},
      {"ERROR_FILE_NOT_FOUND", nt::kErrorFileNotFound, 2},
      {"ERROR_PATH_NOT_FOUND", nt::kErrorPathNotFound, 3},
      {"ERROR_ACCESS_DENIED", nt::kErrorAccessDenied, 5},
      {"ERROR_INVALID_HANDLE", nt::kErrorInvalidHandle, 6},
      {"ERROR_NOT_ENOUGH_MEMORY", nt::kErrorNotEnoughMemory, 8},
      {"ERROR_NO_MORE_FILES", nt::kErrorNoMoreFiles, 18},
      {"ERROR_NOT_READY", nt::kErrorNotReady, 21},
      {"ERROR_SHARING_VIOLATION", nt::kErrorSharingViolation, 32},
      {"ERROR_HANDLE_EOF", nt::kErrorHandleEof, 38},
      {"ERROR_BROKEN_PIPE", nt::kErrorBrokenPipe, 109},
      {"ERROR_DISK_FULL", nt::kErrorDiskFull, 112},
      {"ERROR_BAD_EXE_FORMAT", nt::kErrorBadExeFormat, 193},
  };
  ExpectDocumented(table);
  // INVALID_HANDLE_VALUE is (HANDLE)-1: all ones at the handle's width.
  EXPECT_EQ(nt::kInvalidHandle, static_cast<nt::Handle>(~static_cast<nt::Handle>(0)));
}

// The simulated NT's own codes stand for real ones in the tests' expectations.
TEST(NtConstantsTest, SimulatedCodesHaveTheirWin32Values) {
  const Constant table[] = {
      {"ERROR_BAD_NETPATH", sim::kErrorBadNetPath, 53},
      {"ERROR_BAD_NET_NAME", sim::kErrorBadNetName, 67},
      {"ERROR_FILE_EXISTS", sim::kErrorFileExists, 80},
      {"ERROR_INVALID_PARAMETER", sim::kErrorInvalidParameter, 87},
      {"ERROR_INVALID_NAME", sim::kErrorInvalidName, 123},
      {"ERROR_BAD_PATHNAME", sim::kErrorBadPathName, 161},
      {"ERROR_ALREADY_EXISTS", sim::kErrorAlreadyExists, 183},
      {"ERROR_FILENAME_EXCED_RANGE", sim::kErrorFilenameTooLong, 206},
      {"ERROR_DIRECTORY", sim::kErrorDirectory, 267},
      {"ERROR_NOACCESS", sim::kErrorNoAccess, 998},
      {"STILL_ACTIVE", sim::kStillActive, 259},
  };
  ExpectDocumented(table);
}

}  // namespace
