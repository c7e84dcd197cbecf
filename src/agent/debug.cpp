/*
 * Debug-mode output for the agent, all on standard error. SwitchDebugMode turns on g_debugFlag,
 * and RunAgent and TerminateAgent call the echo helpers only while it is set. EchoJob, EchoOutcome
 * and ExplainFailure each pause on WaitForKey so the text can be read before the run goes on or
 * the process ends. ExplainFailure turns the current error number into text through a lookup table
 * built at compile time from the rows below.
 */
#include "agent/debug.h"

#include <cstring>

#include "agent/agent_state.h"
#include "rt/console.h"
#include "rt/error_number.h"
#include "rt/format.h"

namespace {

struct ErrorTextRow {
  int errorNumber;
  const char* text;
};

// The Windows C runtime's texts for its errno values (what its strerror
// gives), row by row. A value without a row, and any value past the last,
// reads "Unknown error", as there.
constexpr const char* kUnknownError = "Unknown error";
constexpr ErrorTextRow kErrorTextRows[] = {
    {0, "No error"},
    {rt::kErrPerm, "Operation not permitted"},
    {rt::kErrNoEntry, "No such file or directory"},
    {rt::kErrNoProcess, "No such process"},
    {rt::kErrInterrupted, "Interrupted function call"},
    {rt::kErrIo, "Input/output error"},
    {rt::kErrNoDeviceOrAddress, "No such device or address"},
    {rt::kErrTooBig, "Arg list too long"},
    {rt::kErrExecFormat, "Exec format error"},
    {rt::kErrBadFile, "Bad file descriptor"},
    {rt::kErrNoChild, "No child processes"},
    {rt::kErrAgain, "Resource temporarily unavailable"},
    {rt::kErrNoMemory, "Not enough space"},
    {rt::kErrAccess, "Permission denied"},
    {rt::kErrFault, "Bad address"},
    {rt::kErrBusy, "Resource device"},
    {rt::kErrExists, "File exists"},
    {rt::kErrCrossDevice, "Improper link"},
    {rt::kErrNoDevice, "No such device"},
    {rt::kErrNotDirectory, "Not a directory"},
    {rt::kErrIsDirectory, "Is a directory"},
    {rt::kErrInvalid, "Invalid argument"},
    {rt::kErrTooManyFilesSystem, "Too many open files in system"},
    {rt::kErrTooManyFiles, "Too many open files"},
    {rt::kErrNotTty, "Inappropriate I/O control operation"},
    {rt::kErrFileTooBig, "File too large"},
    {rt::kErrNoSpace, "No space left on device"},
    {rt::kErrSeek, "Invalid seek"},
    {rt::kErrReadOnlyFs, "Read-only file system"},
    {rt::kErrTooManyLinks, "Too many links"},
    {rt::kErrPipe, "Broken pipe"},
    {rt::kErrDomain, "Domain error"},
    {rt::kErrRange, "Result too large"},
    {rt::kErrDeadlock, "Resource deadlock avoided"},
    {rt::kErrNameTooLong, "Filename too long"},
    {rt::kErrNoLocks, "No locks available"},
    {rt::kErrNoSys, "Function not implemented"},
    {rt::kErrNotEmpty, "Directory not empty"},
    {rt::kErrIllegalSequence, "Illegal byte sequence"},
};
// The table covers 0 through kErrIllegalSequence. A row numbered at or past this would index out
// of bounds in IndexErrorTexts, and the constant evaluation would then fail to compile.
constexpr int kKnownErrors = rt::kErrIllegalSequence + 1;

// The rows laid out by error number, so a lookup is one index.
struct ErrorTextTable {
  const char* texts[kKnownErrors];
};

// Every slot starts as "Unknown error" and then the rows overwrite theirs, so gaps between listed
// numbers keep that text. If two rows share a number, the later one wins.
constexpr ErrorTextTable IndexErrorTexts() {
  ErrorTextTable table{};
  for (const char*& text : table.texts) text = kUnknownError;
  for (const ErrorTextRow& row : kErrorTextRows) table.texts[row.errorNumber] = row.text;
  return table;
}

constexpr ErrorTextTable kErrorTexts = IndexErrorTexts();

// Field texts are printed within their field, terminated or not.
template <std::size_t N>
int FieldWidth(const char (&field)[N]) {
  // The length bounds %.*s, so a field with no terminator prints at most its N bytes and never
  // reads past it.
  return static_cast<int>(FieldTextLength(field));
}

}  // namespace

const char* ErrorText(int errorNumber) {
  // Out-of-range values, such as -1 or kKnownErrors itself, go straight to the fallback text
  // instead of indexing the table.
  if (errorNumber < 0 || errorNumber >= kKnownErrors) return kUnknownError;
  return kErrorTexts.texts[errorNumber];
}

void SwitchDebugMode(int argCount, char* const* args) {
  // Only a third argument that is exactly "1" turns debug on; "01" or "2" leave it off. Nothing
  // here clears the flag once it is set.
  if (argCount > 2 && std::strcmp(args[2], "1") == 0) g_debugFlag = 1;
}

void WaitForKey() {
  rt::PrintError("press enter...\n");
  (void)rt::ReadPromptKey();
}

void EchoJob() {
  const JobRecord& job = g_jobRecord;
  rt::PrintError("szSig        = %.*s\n", FieldWidth(job.szSig), job.szSig);
  rt::PrintError("szVer        = %.*s\n", FieldWidth(job.szVer), job.szVer);
  rt::PrintError("szExecProg   = %.*s\n", FieldWidth(job.szExecProg), job.szExecProg);
  rt::PrintError("szArgs       = %.*s\n", FieldWidth(job.szArgs), job.szArgs);
  rt::PrintError("szWorkDir    = %.*s\n", FieldWidth(job.szWorkDir), job.szWorkDir);
  // Cast so the value matches %ld whatever type the field has.
  rt::PrintError("bUseShell    = %ld\n", static_cast<long>(job.bUseShell));
  WaitForKey();
}

void EchoCommand(const char* program, const char* args) {
  rt::PrintError("Program = %s\nArgs = %s\n", program, args);
}

void EchoOutcome() {
  // Both int32 fields are widened to long to match %ld.
  rt::PrintError("After Exec : Error Code = %ld, Exit Code = %ld.\n",
                 static_cast<long>(g_jobRecord.lErrorCode),
                 static_cast<long>(g_jobRecord.lExitCode));
  WaitForKey();
}

void ExplainFailure(std::uint16_t code, std::uint16_t detail) {
  // The error number is read before anything is printed, so the text describes the failure as it
  // stood at the call.
  int errorNumber = rt::ErrorNumber();
  if (errorNumber != 0) {
    char line[128];
    rt::FormatText(line, sizeof line, "OS Error: %s\n", ErrorText(errorNumber));
    rt::WriteErrorDirect(line);
  }
  // Both values are printed in hex: code 0x12 with detail 2 reads "Agent Error : #12,2".
  rt::PrintError("Agent Error : #%X,%X\n", static_cast<unsigned>(code),
                 static_cast<unsigned>(detail));
  // The pause comes before TerminateAgent goes on to exit, so the explanation stays visible.
  WaitForKey();
}
