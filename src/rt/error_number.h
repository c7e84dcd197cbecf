// The agent's process-wide error number: the values of the Windows C
// runtime's errno (its <errno.h>), which file, directory, environment and
// launch operations leave behind when they fail.
#pragma once

namespace rt {

inline constexpr int kErrPerm = 1;                 // EPERM
inline constexpr int kErrNoEntry = 2;              // ENOENT
inline constexpr int kErrNoProcess = 3;            // ESRCH
inline constexpr int kErrInterrupted = 4;          // EINTR
inline constexpr int kErrIo = 5;                   // EIO
inline constexpr int kErrNoDeviceOrAddress = 6;    // ENXIO
inline constexpr int kErrTooBig = 7;               // E2BIG
inline constexpr int kErrExecFormat = 8;           // ENOEXEC
inline constexpr int kErrBadFile = 9;              // EBADF
inline constexpr int kErrNoChild = 10;             // ECHILD
inline constexpr int kErrAgain = 11;               // EAGAIN
inline constexpr int kErrNoMemory = 12;            // ENOMEM
inline constexpr int kErrAccess = 13;              // EACCES
inline constexpr int kErrFault = 14;               // EFAULT
inline constexpr int kErrBusy = 16;                // EBUSY
inline constexpr int kErrExists = 17;              // EEXIST
inline constexpr int kErrCrossDevice = 18;         // EXDEV
inline constexpr int kErrNoDevice = 19;            // ENODEV
inline constexpr int kErrNotDirectory = 20;        // ENOTDIR
inline constexpr int kErrIsDirectory = 21;         // EISDIR
inline constexpr int kErrInvalid = 22;             // EINVAL
inline constexpr int kErrTooManyFilesSystem = 23;  // ENFILE
inline constexpr int kErrTooManyFiles = 24;        // EMFILE
inline constexpr int kErrNotTty = 25;              // ENOTTY
inline constexpr int kErrFileTooBig = 27;          // EFBIG
inline constexpr int kErrNoSpace = 28;             // ENOSPC
inline constexpr int kErrSeek = 29;                // ESPIPE
inline constexpr int kErrReadOnlyFs = 30;          // EROFS
inline constexpr int kErrTooManyLinks = 31;        // EMLINK
inline constexpr int kErrPipe = 32;                // EPIPE
inline constexpr int kErrDomain = 33;              // EDOM
inline constexpr int kErrRange = 34;               // ERANGE
inline constexpr int kErrDeadlock = 36;            // EDEADLK
inline constexpr int kErrNameTooLong = 38;         // ENAMETOOLONG
inline constexpr int kErrNoLocks = 39;             // ENOLCK
inline constexpr int kErrNoSys = 40;               // ENOSYS
inline constexpr int kErrNotEmpty = 41;            // ENOTEMPTY
inline constexpr int kErrIllegalSequence = 42;     // EILSEQ

int ErrorNumber();
void SetErrorNumber(int value);

}  // namespace rt
