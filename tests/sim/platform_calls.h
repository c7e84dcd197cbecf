// Every function of platform/nt.h, in its order, once: the simulated NT's Op
// enum, OpName and CanFail are made from this list, and nt_sim.cpp checks
// that each name is a function of nt.h. A function added to nt.h needs its
// row here before the simulation can log it.
//
// X(name, failure): failure is kCanFail, or kNeverFails for a call that has
// no failure on NT (it reports nothing, or it ends the process), which fault
// injection refuses.
#pragma once

#define SIM_PLATFORM_CALLS(X)          \
  X(GetLastError, kNeverFails)         \
  X(CreateFileA, kCanFail)             \
  X(ReadFile, kCanFail)                \
  X(WriteFile, kCanFail)               \
  X(SetFilePointer, kCanFail)          \
  X(SetEndOfFile, kCanFail)            \
  X(CloseHandle, kCanFail)             \
  X(DeleteFileA, kCanFail)             \
  X(GetFileAttributesA, kCanFail)      \
  X(FindFirstFileA, kCanFail)          \
  X(FindClose, kCanFail)               \
  X(GetCurrentDirectoryA, kCanFail)    \
  X(SetCurrentDirectoryA, kCanFail)    \
  X(SetEnvironmentVariableA, kCanFail) \
  X(GetEnvironmentBlock, kCanFail)     \
  X(FreeEnvironmentBlock, kNeverFails) \
  X(GetCommandLineA, kNeverFails)      \
  X(GetStartupInfoA, kNeverFails)      \
  X(GetStdHandle, kCanFail)            \
  X(GetFileType, kCanFail)             \
  X(CreateProcessA, kCanFail)          \
  X(WaitForSingleObject, kCanFail)     \
  X(GetExitCodeProcess, kCanFail)      \
  X(HeapAlloc, kCanFail)               \
  X(HeapFree, kNeverFails)             \
  X(ExitProcess, kNeverFails)          \
  X(GetACP, kNeverFails)
