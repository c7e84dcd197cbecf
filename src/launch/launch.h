// Finding, starting and waiting for the program.
#pragma once

#include <cstddef>
#include <cstdint>

// What the child's command line is built from: args[0] is the program text
// as the caller wrote it, the others follow it joined with blanks.
struct LaunchRequest {
  const char* const* args;
  int argCount;
  // A direct start quotes a program text with blanks, so the child's own
  // argument split sees it as one word. The command interpreter's "/c"
  // command is left as the host wrote it.
  bool quoteProgram;
};

// Finds `program` (current directory, the executable extensions, then each
// PATH directory), starts it with the command line built from `request` and
// waits until it has ended. Returns 0 with its exit code in *exitCode, or -1
// with the error number set when it was not started.
int LaunchProgram(const char* program, const LaunchRequest& request, std::int32_t* exitCode);

// One name, without the PATH walk.
int LaunchCandidate(const char* name, const LaunchRequest& request, std::int32_t* exitCode);

// 0 when the platform reports attributes for `path`, else -1 with the error
// number set.
int ProbeFile(const char* path);

// The command line for `request`: the first argument (inside double quotes
// when it is to be quoted and holds a blank or a tab), then the others joined
// with blanks, as written. Heap text, or nullptr with the error number set.
char* BuildCommandLine(const LaunchRequest& request);

// Starts `applicationName` with `commandLine` and waits for it.
int StartAndWait(const char* applicationName, char* commandLine, std::int32_t* exitCode);
