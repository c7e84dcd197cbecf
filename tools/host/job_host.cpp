/*
 * Implements the host side of a job: quoting arguments into a command line, whole-file and
 * temporary-folder helpers, building the fixed-size JobRecord image, and starting the agent with
 * CreateProcessA. RunAgent starts the agent, polls the flag file while it runs and hands the ended
 * process to FinishOutcome, which reads the record back into a JobOutcome. DescribeOutcome then
 * turns that outcome into one printed line and an exit code. The order matters: the snapshot of
 * the record is taken when the flag file is first seen gone, and the final record is read only
 * after the agent has ended.
 */
#include "job_host.h"

#include <cstdio>
#include <cstring>

namespace host {

std::string QuoteArgument(const std::string& arg) {
  // An empty text is still quoted so it survives splitting as an empty argument; a blank, tab,
  // newline, vertical tab or quote anywhere also forces quoting, so "a b" becomes "\"a b\"".
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  return QuoteAlways(arg);
}

std::string QuoteAlways(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes not followed by a quote are literal to the splitter, so they are written back
      // unchanged.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it still closes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ' ';
    out += QuoteArgument(args[i]);
  }
  return out;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
  // CREATE_ALWAYS creates the file or truncates an existing one, so the file holds only these
  // bytes afterwards.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  // The handle is closed whether or not the write succeeded; success needs the write, the close
  // and a full byte count.
  const BOOL closed = CloseHandle(file);
  return ok && closed && written == size;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  // Cleared first, so on a failed read it holds only what came before the error.
  bytes->clear();
  // All three share modes are allowed so a record another process still has open can be read.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    // ReadFile reports zero bytes at end of file, which ends the loop with success.
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

bool PathExists(const std::string& path) {
  // Directories count as existing too; a path whose attributes cannot be queried counts as
  // missing.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFlagFile(const std::string& path) {
  // A zero size writes nothing, so the flag file is created empty, or truncated to empty by
  // CREATE_ALWAYS.
  return WriteWholeFile(path, "", 0);
}

std::string ExecutableDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // GetModuleFileNameA returns MAX_PATH when the path was cut, so that case falls back to ".\\"
  // like a failure. Example: "C:\tools\wdxrun.exe" is cut after its last '\' to "C:\tools\".
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string dir(path, n);
  const std::size_t cut = dir.find_last_of("\\/");
  return cut == std::string::npos ? ".\\" : dir.substr(0, cut + 1);
}

std::string MakeTempFolder(const std::string& prefix) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string base(temp, n);
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  // The counter, process id and tick count together name the folder in hex; the counter changes
  // between attempts so an ERROR_ALREADY_EXISTS clash retries with a new name, up to 1000 times,
  // while any other error gives an empty result.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lx-%lx-%x", prefix.c_str(), GetCurrentProcessId(),
                  GetTickCount(), counter++);
    const std::string folder = base + name;
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::string dir = folder;
  // A trailing '\' is added so the "*" pattern and each child path are built as dir + name.
  if (dir.back() != '\\') dir += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      // The self and parent entries are skipped; following them would recurse without end.
      if (name == "." || name == "..") continue;
      const std::string path = dir + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Subfolders are emptied and removed recursively; no failure is reported.
        RemoveFolder(path);
      } else {
        // Attributes such as read-only are cleared first, since DeleteFileA fails on a read-only
        // file.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Runs after the search handle is closed, once the folder should be empty.
  RemoveDirectoryA(dir.c_str());
}

bool SetField(char* field, std::size_t width, const std::string& text) {
  // The whole field is zeroed first, so the text is always terminated and the bytes after it are
  // zero; width must be at least 1. Example: width 4 and "abcd" copy "abc" and return false.
  std::memset(field, 0, width);
  const bool fits = text.size() < width;
  std::memcpy(field, text.data(), fits ? text.size() : width - 1);
  return fits;
}

JobRecord NewRecord() {
  JobRecord record;
  // Every byte, padding included, is zeroed so RecordBytes gives the same image for the same field
  // values.
  std::memset(&record, 0, sizeof record);
  SetField(record.szSig, kJobSignature);
  SetField(record.szVer, kJobVersion);
  return record;
}

std::string RecordBytes(const JobRecord& record) {
  // The raw in-memory bytes of the struct, exactly sizeof(JobRecord) long.
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

bool RecordFromBytes(const std::string& bytes, JobRecord* record) {
  // Short input leaves *record untouched; longer input uses only its first sizeof(JobRecord)
  // bytes.
  if (bytes.size() < sizeof(JobRecord)) return false;
  std::memcpy(record, bytes.data(), sizeof(JobRecord));
  return true;
}

std::string AgentCommandLine(const AgentLaunch& launch) {
  std::string line = QuoteAlways(launch.agentPath);
  if (launch.useRawArguments) {
    // Raw arguments follow a single blank exactly as written, so their quoting is the caller's.
    if (!launch.rawArguments.empty()) line += " " + launch.rawArguments;
    return line;
  }
  // The agent path and record path are always quoted; extra arguments only when QuoteArgument
  // needs it.
  line += " " + QuoteAlways(launch.recordPath);
  for (const std::string& arg : launch.extraArguments) line += " " + QuoteArgument(arg);
  return line;
}

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  // Each entry ends with a NUL and the block with one more; an empty list gets two NULs. Example:
  // {"A=1"} gives "A=1\0\0" and {} gives "\0\0".
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return entries;
  // The block is a run of NUL-terminated texts that ends at an empty one, so each step skips past
  // a terminator.
  for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsA(block);
  return entries;
}

bool StartAgent(const AgentLaunch& launch, PROCESS_INFORMATION* process, DWORD* error) {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  // CreateProcessA needs a zeroed STARTUPINFOA with cb set to its size.
  startup.cb = sizeof startup;
  if (launch.stdKind == StdKind::kHandle) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = launch.stdInput;
    startup.hStdOutput = launch.stdOutput;
    startup.hStdError = launch.stdError;
  }
  // A local copy supplies the non-const pointer lpReserved2 needs and stays alive until
  // CreateProcessA returns.
  std::vector<unsigned char> reserved2 = launch.reserved2;
  if (!reserved2.empty()) {
    startup.cbReserved2 = static_cast<WORD>(reserved2.size());
    startup.lpReserved2 = reserved2.data();
  }
  // Held in a local, modifiable string because CreateProcessA takes a writable command line.
  std::string commandLine = AgentCommandLine(launch);
  std::string environment;
  if (launch.useEnvironment) environment = EnvironmentBlock(launch.environment);
  // Zeroed first so a failed start leaves null handles and ids.
  std::memset(process, 0, sizeof *process);
  const BOOL ok =
      CreateProcessA(launch.agentPath.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                     launch.creationFlags, launch.useEnvironment ? &environment[0] : nullptr,
                     launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(),
                     &startup, process);
  *error = ok ? 0 : GetLastError();
  return ok != 0;
}

JobOutcome RunAgent(const AgentLaunch& launch, const std::string& flagPath,
                    const std::function<void(HANDLE)>& onStarted) {
  JobOutcome outcome;
  PROCESS_INFORMATION process;
  outcome.agentStarted = StartAgent(launch, &process, &outcome.startError);
  if (!outcome.agentStarted) return outcome;
  // Only the process handle is needed, so the thread handle is closed at once.
  CloseHandle(process.hThread);
  // Runs before any waiting, so the callback can act on the process while it runs.
  if (onStarted) onStarted(process.hProcess);

  // Poll the flag file while the agent runs: the first moment it is seen gone,
  // the record is read at once, so a record completed after the deletion shows.
  const bool watch = !flagPath.empty();
  for (;;) {
    // The snapshot is taken at most once, at the first poll that finds the flag file gone.
    if (watch && !outcome.snapshotTaken && !PathExists(flagPath)) {
      ReadWholeFile(launch.recordPath, &outcome.recordAtFlagGone);
      outcome.snapshotTaken = true;
    }
    const DWORD wait =
        WaitForSingleObject(process.hProcess, watch && !outcome.snapshotTaken ? 1 : INFINITE);
    if (wait != WAIT_TIMEOUT) break;
  }
  // An empty flag path when nothing is watched makes FinishOutcome report flagDeleted as false.
  FinishOutcome(process.hProcess, launch.recordPath, watch ? flagPath : std::string(), &outcome);
  CloseHandle(process.hProcess);
  return outcome;
}

void FinishOutcome(HANDLE process, const std::string& recordPath, const std::string& flagPath,
                   JobOutcome* outcome) {
  // The exit code comes first, then the flag check, then the final read.
  GetExitCodeProcess(process, &outcome->agentExitCode);
  outcome->flagDeleted = !flagPath.empty() && !PathExists(flagPath);
  // When the agent ended between the last poll and its exit, the snapshot is taken here, so both
  // copies of the record can hold the same bytes.
  if (outcome->flagDeleted && !outcome->snapshotTaken) {
    ReadWholeFile(recordPath, &outcome->recordAtFlagGone);
    outcome->snapshotTaken = true;
  }
  outcome->recordReadable = ReadWholeFile(recordPath, &outcome->recordAtEnd);
  // A short or unreadable record leaves outcome->record as it was, zero-filled by its initializer.
  RecordFromBytes(outcome->recordAtEnd, &outcome->record);
}

namespace {

std::string Hex32(std::uint32_t value) {
  char text[16];
  // Always eight hex digits: 5 becomes "0x00000005".
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// What failed, and what the host should look at.
struct Words {
  const char* what;
  const char* check;
};

Words LaunchDetailWords(std::uint16_t detail) {
  switch (detail) {
    case LAUNCH_ERR_NOT_FOUND:
      return {"program not found", "check the name, --dir (the search starts there) and PATH"};
    case LAUNCH_ERR_NO_MEMORY:
      return {"not enough memory to start it", "check the system's free memory"};
    case LAUNCH_ERR_TOO_LONG:
      return {"argument text too long",
              "shorten the arguments (at most 127 characters through the shell)"};
    case LAUNCH_ERR_BAD_FORMAT:
      return {"not an executable the system can run", "check that the file is a program"};
    case LAUNCH_ERR_OTHER:
      return {"could not be started", "check the file's permissions"};
    // Any other detail value gets a generic pair.
    default:
      return {"unknown launch detail", "check that the agent matches this host"};
  }
}

Words AgentCodeWords(std::uint32_t code) {
  switch (code) {
    case AGENT_ERR_VERSION:
      return {"version mismatch or no record path",
              "check that --agent names an agent for version 1.0 records"};
    case AGENT_ERR_RECORD_IO:
      return {"record file could not be read or written",
              "check that the temporary folder is writable and nothing else holds the record"};
    case AGENT_ERR_FLAG_DELETE:
      return {"flag file could not be deleted", "check that nothing else holds the flag file open"};
    case AGENT_ERR_FLAG_MISSING:
      return {"flag file missing", "check that nothing removed the flag file before the agent ran"};
    case AGENT_ERR_WORKDIR:
      return {"working directory could not be entered or left",
              "check that it exists and is a folder this user may enter"};
    case AGENT_ERR_SIGNATURE:
      return {"incorrect signature", "check that --agent names a job agent"};
    default:
      return {"unexpected exit code", "check that --agent names ntagent.exe"};
  }
}

std::string WithName(std::uint32_t code) {
  const char* name = StatusName(code);
  // Example: 0xC0000005 gives "0xC0000005, access violation"; a code StatusName does not know
  // gives the hex text alone.
  return Hex32(code) + (name != nullptr ? std::string(", ") + name : std::string());
}

}  // namespace

const char* StatusName(std::uint32_t code) {
  switch (code) {
    case 0xC0000005U:
      return "access violation";
    case 0xC0000008U:
      return "invalid handle";
    case 0xC0000017U:
      return "no memory";
    case 0xC000001DU:
      return "illegal instruction";
    case 0xC0000025U:
      return "noncontinuable exception";
    case 0xC000008CU:
      return "array bounds exceeded";
    case 0xC000008EU:
      return "float divide by zero";
    case 0xC0000094U:
      return "integer divide by zero";
    case 0xC0000095U:
      return "integer overflow";
    case 0xC0000096U:
      return "privileged instruction";
    case 0xC00000FDU:
      return "stack overflow";
    case 0xC0000135U:
      return "DLL not found";
    case 0xC0000139U:
      return "entry point not found";
    case 0xC000013AU:
      return "Ctrl-C exit";
    case 0xC0000142U:
      return "DLL initialisation failed";
    case 0xC0000374U:
      return "heap corruption";
    case 0xC0000409U:
      return "stack buffer overrun";
    case 0xC0000420U:
      return "assertion failure";
    default:
      return nullptr;
  }
}

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address in text,
  // which LocalFree releases.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  // Trailing line breaks, blanks and periods are stripped: "The system cannot find the file
  // specified.\r\n" ends as "The system cannot find the file specified".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? std::string("unknown error") : message;
}

OutcomeReport DescribeOutcome(const JobOutcome& outcome, const OutcomeContext& context) {
  OutcomeReport report;
  if (!outcome.agentStarted) {
    const std::string agent = context.agentPath.empty() ? "the agent" : context.agentPath;
    report.line = "agent failed: could not start " + agent + ": " +
                  SystemMessage(outcome.startError) + " (error " +
                  std::to_string(outcome.startError) + "); check --agent";
    return report;
  }
  const std::uint32_t code = outcome.agentExitCode;
  // The record's status only counts when the final read held a whole record.
  const bool whole = outcome.recordAtEnd.size() >= sizeof(JobRecord);
  const std::int32_t status = outcome.record.lErrorCode;
  const std::string leftBehind =
      outcome.flagDeleted ? std::string() : std::string("; flag file left in place");

  // The program ran: its own exit code becomes the report's. Example: lExitCode -1073741819 is
  // 0xC0000005, so the line reads "ran: exit code -1073741819 (0xC0000005, access violation)".
  if (code == AGENT_OK && whole && status == AGENT_OK) {
    const auto exitCode = static_cast<std::uint32_t>(outcome.record.lExitCode);
    report.exitCode = exitCode;
    report.line = "ran: exit code " + std::to_string(outcome.record.lExitCode);
    if (exitCode >= 0xC0000000U) report.line += " (" + WithName(exitCode) + ")";
    report.line += leftBehind;
    return report;
  }
  // A launch failure keeps AGENT_ERR_LAUNCH in the low 16 bits of the status and the launch detail
  // in the high 16 bits.
  if (code == AGENT_ERR_LAUNCH && whole &&
      (static_cast<std::uint32_t>(status) & 0xFFFFU) == AGENT_ERR_LAUNCH) {
    const auto detail = static_cast<std::uint16_t>(static_cast<std::uint32_t>(status) >> 16);
    const Words words = LaunchDetailWords(detail);
    // 127 for a program not found, 126 for every other launch detail.
    report.exitCode = detail == LAUNCH_ERR_NOT_FOUND ? 127 : 126;
    report.line = std::string("launch failed: ") + words.what + " (status " +
                  Hex32(static_cast<std::uint32_t>(status)) + ")" + leftBehind + "; " + words.check;
    return report;
  }
  // Every remaining case is the agent's own failure and ends with 125.
  report.exitCode = 125;
  const Words words = AgentCodeWords(code);
  std::string what = words.what;
  if (code == AGENT_ERR_WORKDIR && !context.workDir.empty()) {
    what = "working directory " + context.workDir + " could not be entered or left";
  }
  report.line = "agent failed: " + what + " (exit code " +
                (code >= 0xC0000000U ? WithName(code) : std::to_string(code));
  if (whole) report.line += ", status " + Hex32(static_cast<std::uint32_t>(status));
  report.line += ")" + leftBehind + "; " + words.check;
  return report;
}

}  // namespace host
