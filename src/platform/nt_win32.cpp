// The seam on the real platform: thin forwards to kernel32.
#include <windows.h>

#include "platform/nt.h"

// The agent is built for 32-bit Windows and, as ntagent64.exe, for x64: the
// start-up record's size in each.
// NOLINTNEXTLINE(readability-magic-numbers)
static_assert(sizeof(STARTUPINFOA) == (sizeof(void*) == 8 ? 104 : 68),
              "a 32-bit or a 64-bit program");

// The seam's types and numbers are the platform's own: every constant of
// nt.h against the header it stands for, in nt.h's order.
namespace {
constexpr bool Same(nt::u32 ours, DWORD windows) {
  return ours == windows;
}
}  // namespace

static_assert(sizeof(nt::u32) == sizeof(DWORD), "u32 is DWORD");
static_assert(sizeof(nt::u16) == sizeof(WORD), "u16 is WORD");
static_assert(sizeof(nt::u8) == sizeof(BYTE), "u8 is BYTE");
static_assert(sizeof(nt::Handle) == sizeof(HANDLE), "Handle is as wide as HANDLE");
static_assert(sizeof(nt::StartupInfo::cb) == sizeof(STARTUPINFOA::cb), "cb");
static_assert(sizeof(nt::StartupInfo::cbReserved2) == sizeof(STARTUPINFOA::cbReserved2),
              "cbReserved2");
// INVALID_HANDLE_VALUE is (HANDLE)(LONG_PTR)-1, a cast no constant expression
// may make: its integer is checked instead.
static_assert(nt::kInvalidHandle == static_cast<nt::Handle>(static_cast<LONG_PTR>(-1)),
              "INVALID_HANDLE_VALUE");
static_assert(Same(nt::kCodePageUtf8, CP_UTF8), "CP_UTF8");
static_assert(Same(nt::kGenericRead, GENERIC_READ), "GENERIC_READ");
static_assert(Same(nt::kGenericWrite, GENERIC_WRITE), "GENERIC_WRITE");
static_assert(Same(nt::kShareRead, FILE_SHARE_READ), "FILE_SHARE_READ");
static_assert(Same(nt::kShareWrite, FILE_SHARE_WRITE), "FILE_SHARE_WRITE");
static_assert(Same(nt::kCreateAlways, CREATE_ALWAYS), "CREATE_ALWAYS");
static_assert(Same(nt::kOpenExisting, OPEN_EXISTING), "OPEN_EXISTING");
static_assert(Same(nt::kOpenAlways, OPEN_ALWAYS), "OPEN_ALWAYS");
static_assert(Same(nt::kAttributeNormal, FILE_ATTRIBUTE_NORMAL), "FILE_ATTRIBUTE_NORMAL");
static_assert(Same(nt::kAttributeDirectory, FILE_ATTRIBUTE_DIRECTORY), "FILE_ATTRIBUTE_DIRECTORY");
static_assert(Same(nt::kAttributeReadOnly, FILE_ATTRIBUTE_READONLY), "FILE_ATTRIBUTE_READONLY");
static_assert(Same(nt::kInvalidFileAttributes, INVALID_FILE_ATTRIBUTES), "INVALID_FILE_ATTRIBUTES");
static_assert(Same(nt::kStdInputHandle, STD_INPUT_HANDLE), "STD_INPUT_HANDLE");
static_assert(Same(nt::kStdOutputHandle, STD_OUTPUT_HANDLE), "STD_OUTPUT_HANDLE");
static_assert(Same(nt::kStdErrorHandle, STD_ERROR_HANDLE), "STD_ERROR_HANDLE");
static_assert(Same(nt::kFileTypeUnknown, FILE_TYPE_UNKNOWN), "FILE_TYPE_UNKNOWN");
static_assert(Same(nt::kFileTypeDisk, FILE_TYPE_DISK), "FILE_TYPE_DISK");
static_assert(Same(nt::kFileTypeChar, FILE_TYPE_CHAR), "FILE_TYPE_CHAR");
static_assert(Same(nt::kFileTypePipe, FILE_TYPE_PIPE), "FILE_TYPE_PIPE");
static_assert(Same(nt::kInfinite, INFINITE), "INFINITE");
static_assert(Same(nt::kWaitObject0, WAIT_OBJECT_0), "WAIT_OBJECT_0");
static_assert(Same(nt::kWaitFailed, WAIT_FAILED), "WAIT_FAILED");
static_assert(Same(nt::kErrorSuccess, ERROR_SUCCESS), "ERROR_SUCCESS");
static_assert(Same(nt::kErrorInvalidFunction, ERROR_INVALID_FUNCTION), "ERROR_INVALID_FUNCTION");
static_assert(Same(nt::kErrorFileNotFound, ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND");
static_assert(Same(nt::kErrorPathNotFound, ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND");
static_assert(Same(nt::kErrorTooManyOpenFiles, ERROR_TOO_MANY_OPEN_FILES),
              "ERROR_TOO_MANY_OPEN_FILES");
static_assert(Same(nt::kErrorAccessDenied, ERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED");
static_assert(Same(nt::kErrorInvalidHandle, ERROR_INVALID_HANDLE), "ERROR_INVALID_HANDLE");
static_assert(Same(nt::kErrorArenaTrashed, ERROR_ARENA_TRASHED), "ERROR_ARENA_TRASHED");
static_assert(Same(nt::kErrorNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY), "ERROR_NOT_ENOUGH_MEMORY");
static_assert(Same(nt::kErrorInvalidBlock, ERROR_INVALID_BLOCK), "ERROR_INVALID_BLOCK");
static_assert(Same(nt::kErrorBadEnvironment, ERROR_BAD_ENVIRONMENT), "ERROR_BAD_ENVIRONMENT");
static_assert(Same(nt::kErrorBadFormat, ERROR_BAD_FORMAT), "ERROR_BAD_FORMAT");
static_assert(Same(nt::kErrorInvalidAccess, ERROR_INVALID_ACCESS), "ERROR_INVALID_ACCESS");
static_assert(Same(nt::kErrorInvalidData, ERROR_INVALID_DATA), "ERROR_INVALID_DATA");
static_assert(Same(nt::kErrorInvalidDrive, ERROR_INVALID_DRIVE), "ERROR_INVALID_DRIVE");
static_assert(Same(nt::kErrorCurrentDirectory, ERROR_CURRENT_DIRECTORY), "ERROR_CURRENT_DIRECTORY");
static_assert(Same(nt::kErrorNotSameDevice, ERROR_NOT_SAME_DEVICE), "ERROR_NOT_SAME_DEVICE");
static_assert(Same(nt::kErrorNoMoreFiles, ERROR_NO_MORE_FILES), "ERROR_NO_MORE_FILES");
static_assert(Same(nt::kErrorWriteProtect, ERROR_WRITE_PROTECT), "ERROR_WRITE_PROTECT");
static_assert(Same(nt::kErrorNotReady, ERROR_NOT_READY), "ERROR_NOT_READY");
static_assert(Same(nt::kErrorSharingViolation, ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION");
static_assert(Same(nt::kErrorLockViolation, ERROR_LOCK_VIOLATION), "ERROR_LOCK_VIOLATION");
static_assert(Same(nt::kErrorSharingBufferExceeded, ERROR_SHARING_BUFFER_EXCEEDED),
              "ERROR_SHARING_BUFFER_EXCEEDED");
static_assert(Same(nt::kErrorHandleEof, ERROR_HANDLE_EOF), "ERROR_HANDLE_EOF");
static_assert(Same(nt::kErrorBadNetPath, ERROR_BAD_NETPATH), "ERROR_BAD_NETPATH");
static_assert(Same(nt::kErrorNetworkAccessDenied, ERROR_NETWORK_ACCESS_DENIED),
              "ERROR_NETWORK_ACCESS_DENIED");
static_assert(Same(nt::kErrorBadNetName, ERROR_BAD_NET_NAME), "ERROR_BAD_NET_NAME");
static_assert(Same(nt::kErrorFileExists, ERROR_FILE_EXISTS), "ERROR_FILE_EXISTS");
static_assert(Same(nt::kErrorCannotMake, ERROR_CANNOT_MAKE), "ERROR_CANNOT_MAKE");
static_assert(Same(nt::kErrorFailI24, ERROR_FAIL_I24), "ERROR_FAIL_I24");
static_assert(Same(nt::kErrorInvalidParameter, ERROR_INVALID_PARAMETER), "ERROR_INVALID_PARAMETER");
static_assert(Same(nt::kErrorNoProcSlots, ERROR_NO_PROC_SLOTS), "ERROR_NO_PROC_SLOTS");
static_assert(Same(nt::kErrorDriveLocked, ERROR_DRIVE_LOCKED), "ERROR_DRIVE_LOCKED");
static_assert(Same(nt::kErrorBrokenPipe, ERROR_BROKEN_PIPE), "ERROR_BROKEN_PIPE");
static_assert(Same(nt::kErrorDiskFull, ERROR_DISK_FULL), "ERROR_DISK_FULL");
static_assert(Same(nt::kErrorInvalidTargetHandle, ERROR_INVALID_TARGET_HANDLE),
              "ERROR_INVALID_TARGET_HANDLE");
static_assert(Same(nt::kErrorWaitNoChildren, ERROR_WAIT_NO_CHILDREN), "ERROR_WAIT_NO_CHILDREN");
static_assert(Same(nt::kErrorChildNotComplete, ERROR_CHILD_NOT_COMPLETE),
              "ERROR_CHILD_NOT_COMPLETE");
static_assert(Same(nt::kErrorDirectAccessHandle, ERROR_DIRECT_ACCESS_HANDLE),
              "ERROR_DIRECT_ACCESS_HANDLE");
static_assert(Same(nt::kErrorNegativeSeek, ERROR_NEGATIVE_SEEK), "ERROR_NEGATIVE_SEEK");
static_assert(Same(nt::kErrorSeekOnDevice, ERROR_SEEK_ON_DEVICE), "ERROR_SEEK_ON_DEVICE");
static_assert(Same(nt::kErrorDirNotEmpty, ERROR_DIR_NOT_EMPTY), "ERROR_DIR_NOT_EMPTY");
static_assert(Same(nt::kErrorNotLocked, ERROR_NOT_LOCKED), "ERROR_NOT_LOCKED");
static_assert(Same(nt::kErrorBadPathName, ERROR_BAD_PATHNAME), "ERROR_BAD_PATHNAME");
static_assert(Same(nt::kErrorMaxThrdsReached, ERROR_MAX_THRDS_REACHED), "ERROR_MAX_THRDS_REACHED");
static_assert(Same(nt::kErrorLockFailed, ERROR_LOCK_FAILED), "ERROR_LOCK_FAILED");
static_assert(Same(nt::kErrorAlreadyExists, ERROR_ALREADY_EXISTS), "ERROR_ALREADY_EXISTS");
static_assert(Same(nt::kErrorInvalidStartingCodeseg, ERROR_INVALID_STARTING_CODESEG),
              "ERROR_INVALID_STARTING_CODESEG");
static_assert(Same(nt::kErrorBadExeFormat, ERROR_BAD_EXE_FORMAT), "ERROR_BAD_EXE_FORMAT");
static_assert(Same(nt::kErrorInfloopInRelocChain, ERROR_INFLOOP_IN_RELOC_CHAIN),
              "ERROR_INFLOOP_IN_RELOC_CHAIN");
static_assert(Same(nt::kErrorFilenameExcedRange, ERROR_FILENAME_EXCED_RANGE),
              "ERROR_FILENAME_EXCED_RANGE");
static_assert(Same(nt::kErrorNestingNotAllowed, ERROR_NESTING_NOT_ALLOWED),
              "ERROR_NESTING_NOT_ALLOWED");

namespace nt {
namespace {
HANDLE ToWin(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
Handle FromWin(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}
}  // namespace

u32 GetLastError() {
  return ::GetLastError();
}

Handle CreateFileA(const char* path, u32 access, u32 share, u32 disposition, u32 attributes) {
  return FromWin(::CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr));
}

bool ReadFile(Handle file, void* buffer, u32 size, u32* read) {
  DWORD got = 0;
  BOOL ok = ::ReadFile(ToWin(file), buffer, size, &got, nullptr);
  *read = got;
  return ok != FALSE;
}

bool WriteFile(Handle file, const void* buffer, u32 size, u32* written) {
  DWORD put = 0;
  BOOL ok = ::WriteFile(ToWin(file), buffer, size, &put, nullptr);
  *written = put;
  return ok != FALSE;
}

bool SetFilePointer(Handle file, u32 offset) {
  return ::SetFilePointer(ToWin(file), static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
         INVALID_SET_FILE_POINTER;
}

bool SetEndOfFile(Handle file) {
  return ::SetEndOfFile(ToWin(file)) != FALSE;
}
bool CloseHandle(Handle handle) {
  return ::CloseHandle(ToWin(handle)) != FALSE;
}
bool DeleteFileA(const char* path) {
  return ::DeleteFileA(path) != FALSE;
}
u32 GetFileAttributesA(const char* path) {
  return ::GetFileAttributesA(path);
}

Handle FindFirstFileA(const char* pattern) {
  WIN32_FIND_DATAA data;
  return FromWin(::FindFirstFileA(pattern, &data));
}

bool FindClose(Handle search) {
  return ::FindClose(ToWin(search)) != FALSE;
}

u32 GetCurrentDirectoryA(u32 size, char* buffer) {
  return ::GetCurrentDirectoryA(size, buffer);
}
bool SetCurrentDirectoryA(const char* path) {
  return ::SetCurrentDirectoryA(path) != FALSE;
}

bool SetEnvironmentVariableA(const char* name, const char* value) {
  return ::SetEnvironmentVariableA(name, value) != FALSE;
}

const char* GetEnvironmentBlock() {
  return ::GetEnvironmentStrings();
}

void FreeEnvironmentBlock(const char* block) {
  ::FreeEnvironmentStringsA(const_cast<char*>(block));
}

const char* GetCommandLineA() {
  return ::GetCommandLineA();
}

void GetStartupInfoA(StartupInfo* info) {
  STARTUPINFOA startup;
  ::GetStartupInfoA(&startup);
  info->cb = startup.cb;
  info->cbReserved2 = startup.cbReserved2;
  info->lpReserved2 = startup.lpReserved2;
}

Handle GetStdHandle(u32 selector) {
  return FromWin(::GetStdHandle(selector));
}
u32 GetFileType(Handle handle) {
  return ::GetFileType(ToWin(handle));
}

bool CreateProcessA(const char* applicationName, char* commandLine, bool inheritHandles,
                    u32 creationFlags, const StartupInfo* startupInfo,
                    ProcessInformation* processInformation) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  // The agent names the 32-bit record's size; the system reads its own.
  startup.cb = sizeof startup;
  startup.cbReserved2 = startupInfo->cbReserved2;
  startup.lpReserved2 = const_cast<LPBYTE>(startupInfo->lpReserved2);
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  BOOL ok = ::CreateProcessA(applicationName, commandLine, nullptr, nullptr,
                             inheritHandles ? TRUE : FALSE, creationFlags, nullptr, nullptr,
                             &startup, &process);
  processInformation->hProcess = FromWin(process.hProcess);
  processInformation->hThread = FromWin(process.hThread);
  return ok != FALSE;
}

u32 WaitForSingleObject(Handle handle, u32 milliseconds) {
  return ::WaitForSingleObject(ToWin(handle), milliseconds);
}

bool GetExitCodeProcess(Handle process, u32* exitCode) {
  DWORD code = 0;
  BOOL ok = ::GetExitCodeProcess(ToWin(process), &code);
  *exitCode = code;
  return ok != FALSE;
}

void* HeapAlloc(std::size_t size) {
  return ::HeapAlloc(::GetProcessHeap(), 0, size);
}

void HeapFree(void* block) {
  if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

void ExitProcess(u32 exitCode) {
  ::ExitProcess(exitCode);
}

#if defined(NTAGENT_UTF8_AGENT)
// Built into the UTF-8 agent only: an unused function would still leave its
// import in the ANSI agents, whose bytes stay as they were.
u32 GetACP() {
  return ::GetACP();
}
#endif

}  // namespace nt
