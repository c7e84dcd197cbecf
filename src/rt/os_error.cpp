#include "rt/os_error.h"

#include "rt/error_number.h"

namespace rt {
namespace {

struct OsErrorEntry {
  nt::u32 code;
  int errorNumber;
};

// The Windows C runtime's own mapping (the table behind its _dosmaperr), row
// by row: a system error code (<winerror.h>, named in nt.h) and the errno
// value (<errno.h>, named in error_number.h) it becomes. Codes in neither the
// table nor a range below become kErrInvalid.
constexpr OsErrorEntry kOsErrors[] = {
    {nt::kErrorInvalidFunction, kErrInvalid},    {nt::kErrorFileNotFound, kErrNoEntry},
    {nt::kErrorPathNotFound, kErrNoEntry},       {nt::kErrorTooManyOpenFiles, kErrTooManyFiles},
    {nt::kErrorAccessDenied, kErrAccess},        {nt::kErrorInvalidHandle, kErrBadFile},
    {nt::kErrorArenaTrashed, kErrNoMemory},      {nt::kErrorNotEnoughMemory, kErrNoMemory},
    {nt::kErrorInvalidBlock, kErrNoMemory},      {nt::kErrorBadEnvironment, kErrTooBig},
    {nt::kErrorBadFormat, kErrExecFormat},       {nt::kErrorInvalidAccess, kErrInvalid},
    {nt::kErrorInvalidData, kErrInvalid},        {nt::kErrorInvalidDrive, kErrNoEntry},
    {nt::kErrorCurrentDirectory, kErrAccess},    {nt::kErrorNotSameDevice, kErrCrossDevice},
    {nt::kErrorNoMoreFiles, kErrNoEntry},        {nt::kErrorLockViolation, kErrAccess},
    {nt::kErrorBadNetPath, kErrNoEntry},         {nt::kErrorNetworkAccessDenied, kErrAccess},
    {nt::kErrorBadNetName, kErrNoEntry},         {nt::kErrorFileExists, kErrExists},
    {nt::kErrorCannotMake, kErrAccess},          {nt::kErrorFailI24, kErrAccess},
    {nt::kErrorInvalidParameter, kErrInvalid},   {nt::kErrorNoProcSlots, kErrAgain},
    {nt::kErrorDriveLocked, kErrAccess},         {nt::kErrorBrokenPipe, kErrPipe},
    {nt::kErrorDiskFull, kErrNoSpace},           {nt::kErrorInvalidTargetHandle, kErrBadFile},
    {nt::kErrorWaitNoChildren, kErrNoChild},     {nt::kErrorChildNotComplete, kErrNoChild},
    {nt::kErrorDirectAccessHandle, kErrBadFile}, {nt::kErrorNegativeSeek, kErrInvalid},
    {nt::kErrorSeekOnDevice, kErrAccess},        {nt::kErrorDirNotEmpty, kErrNotEmpty},
    {nt::kErrorNotLocked, kErrAccess},           {nt::kErrorBadPathName, kErrNoEntry},
    {nt::kErrorMaxThrdsReached, kErrAgain},      {nt::kErrorLockFailed, kErrAccess},
    {nt::kErrorAlreadyExists, kErrExists},       {nt::kErrorFilenameExcedRange, kErrNoEntry},
    {nt::kErrorNestingNotAllowed, kErrAgain},
};

// Device, sharing and lock failures: ERROR_WRITE_PROTECT to
// ERROR_SHARING_BUFFER_EXCEEDED.
constexpr nt::u32 kFirstAccessRange = nt::kErrorWriteProtect;
constexpr nt::u32 kLastAccessRange = nt::kErrorSharingBufferExceeded;
// Failures to load an executable image: ERROR_INVALID_STARTING_CODESEG to
// ERROR_INFLOOP_IN_RELOC_CHAIN.
constexpr nt::u32 kFirstExecRange = nt::kErrorInvalidStartingCodeseg;
constexpr nt::u32 kLastExecRange = nt::kErrorInfloopInRelocChain;

}  // namespace

int OsErrorToErrorNumber(nt::u32 code) {
  for (const OsErrorEntry& entry : kOsErrors) {
    if (entry.code == code) return entry.errorNumber;
  }
  if (code >= kFirstAccessRange && code <= kLastAccessRange) return kErrAccess;
  if (code >= kFirstExecRange && code <= kLastExecRange) return kErrExecFormat;
  return kErrInvalid;
}

void MapOsError(nt::u32 code) {
  SetErrorNumber(OsErrorToErrorNumber(code));
}

}  // namespace rt
