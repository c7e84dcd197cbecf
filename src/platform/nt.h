// The one seam between the agent and the operating system.
//
// Every OS call the agent makes is declared here, with NT semantics: NT error
// codes through GetLastError, NT paths, 8-bit ANSI texts. nt_win32.cpp forwards
// to kernel32; tests/sim provides an in-memory NT behind the same names.
// Nothing here decides anything: the agent's rules live above the seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nt {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
// A platform handle. 32 bits wide in the product; the handle-inheritance
// block carries handles as 32-bit values.
using Handle = std::uintptr_t;

inline constexpr Handle kInvalidHandle = static_cast<Handle>(-1);

// The width of the agent's own process: 64 for the x64 build, else 32 (the
// simulated NT models the 32-bit agent). The system's own programs the agent
// reaches, the command interpreter among them, are of this width.
#if defined(_WIN64)
inline constexpr int kProcessBits = 64;
#else
inline constexpr int kProcessBits = 32;
#endif

// The numbers the seam names (NT_CONSTANT in nt_constants.h).
#define NT_CONSTANT(name, value, win32) inline constexpr u32 name = (value);
#include "platform/nt_constants.h"
#undef NT_CONSTANT

// The start-up information the agent reads and hands on: only the fields it
// uses. cb is the size of the platform record (68 bytes for 32-bit programs).
struct StartupInfo {
  u32 cb = 0;
  u16 cbReserved2 = 0;
  const u8* lpReserved2 = nullptr;
};

struct ProcessInformation {
  Handle hProcess = kInvalidHandle;
  Handle hThread = kInvalidHandle;
};

u32 GetLastError();

// Files. CreateFileA returns kInvalidHandle on failure.
Handle CreateFileA(const char* path, u32 access, u32 share, u32 disposition, u32 attributes);
bool ReadFile(Handle file, void* buffer, u32 size, u32* read);
bool WriteFile(Handle file, const void* buffer, u32 size, u32* written);
// Moves the file pointer to `offset` bytes from the start.
bool SetFilePointer(Handle file, u32 offset);
bool SetEndOfFile(Handle file);
bool CloseHandle(Handle handle);
bool DeleteFileA(const char* path);
u32 GetFileAttributesA(const char* path);
// Returns a search handle, or kInvalidHandle when nothing matches.
Handle FindFirstFileA(const char* pattern);
bool FindClose(Handle search);

// Directory and environment.
u32 GetCurrentDirectoryA(u32 size, char* buffer);
bool SetCurrentDirectoryA(const char* path);
bool SetEnvironmentVariableA(const char* name, const char* value);
// The process environment as the process received it: NUL-separated
// name=value texts, ended by an empty text. Release with FreeEnvironmentBlock.
const char* GetEnvironmentBlock();
void FreeEnvironmentBlock(const char* block);

// Start-up.
const char* GetCommandLineA();
void GetStartupInfoA(StartupInfo* info);
Handle GetStdHandle(u32 selector);
u32 GetFileType(Handle handle);

// Processes.
bool CreateProcessA(const char* applicationName, char* commandLine, bool inheritHandles,
                    u32 creationFlags, const StartupInfo* startupInfo,
                    ProcessInformation* processInformation);
u32 WaitForSingleObject(Handle handle, u32 milliseconds);
bool GetExitCodeProcess(Handle process, u32* exitCode);

// Process heap. HeapAlloc returns nullptr when no memory is available.
void* HeapAlloc(std::size_t size);
void HeapFree(void* block);

[[noreturn]] void ExitProcess(u32 exitCode);

// The process's ANSI code page: every ...A call above takes and gives its
// texts in it. Only the UTF-8 agent asks.
u32 GetACP();

}  // namespace nt
