/*
 * Shared machinery for the end-to-end tests. InitPaths finds the test programs and lets
 * command-line options replace them. JobTest gives each test its own temporary folder, writes job
 * records and flag files there, and builds the agent's launch from RunOptions, including the
 * probe's environment. Run wires up the three standard streams, can watch the folder for changes,
 * runs the agent through WatchAgent, and then collects both output streams and the probe's
 * reports. The other helpers split the banner, convert hex, describe records, make and remove
 * links under Wine or Windows, and tell bit widths apart.
 */
#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "tests/support/std_handles.h"

namespace e2e {

using ntagent::support::StdSlot;
using ntagent::support::UnixName;

namespace {

// Filled by InitPaths and read through Paths.
Programs g_paths;

// Compares with ASCII letters folded to upper case, since environment names match without regard
// to case. Example: "Path" equals "PATH".
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The name of an environment entry; one beginning with '=' keeps it.
std::string EntryName(const std::string& entry) {
  // The search starts at index 1, so a leading '=' stays part of the name. Example: "=C:=C:\x"
  // gives "=C:", "PATH=a" gives "PATH", and "NTPROBE_ENV" with no '=' is its own name.
  const std::size_t eq = entry.find('=', 1);
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Every entry with the same name in any case is dropped. The setting is added back only if it is
// longer than its name, which means it has an '='. So a bare "NAME" unsets the variable, while
// "NAME=" keeps it with an empty value.
void SetVariable(std::vector<std::string>* env, const std::string& setting) {
  const std::string name = EntryName(setting);
  std::vector<std::string> kept;
  for (const std::string& entry : *env) {
    if (!SameNameIgnoringCase(EntryName(entry), name)) kept.push_back(entry);
  }
  if (setting.size() > name.size()) kept.push_back(setting);
  *env = kept;
}

// Collects the changes in one folder from the moment it starts until Stop.
// The platform queues changes on the handle between reads, so one read
// issued at the start and drained at the end loses nothing.
class FolderWatch {
 public:
  // Opening a directory handle needs FILE_FLAG_BACKUP_SEMANTICS, and overlapped mode lets one read
  // stay pending. The event resets by hand, and ok_ holds only if the handle opened and the first
  // read was issued.
  explicit FolderWatch(const std::string& folder) {
    dir_ = CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ok_ = dir_ != INVALID_HANDLE_VALUE && Issue();
  }
  // The pending read writes into buffer_, so it is cancelled before the handle and event are
  // closed.
  ~FolderWatch() {
    if (dir_ != INVALID_HANDLE_VALUE) {
      CancelIo(dir_);
      CloseHandle(dir_);
    }
    CloseHandle(event_);
  }
  bool ok() const { return ok_; }

  std::vector<std::string> Stop() {
    std::vector<std::string> events;
    // Each signalled read is taken, parsed and issued again. Draining stops after 200 ms without a
    // signal, or when a result or a new read fails.
    while (ok_ && WaitForSingleObject(event_, 200) == WAIT_OBJECT_0) {
      DWORD got = 0;
      if (!GetOverlappedResult(dir_, &overlapped_, &got, FALSE)) break;
      // A completed read with no bytes means the changes outran the platform's buffer and were
      // lost. It is recorded as "overflow:" so a test can see it.
      if (got == 0) events.emplace_back("overflow:");
      for (std::size_t at = 0; got != 0;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
        // FileNameLength counts bytes and the name has no terminator. It is converted into a
        // zeroed buffer with one byte left over, so the result always ends in a terminator.
        char name[MAX_PATH * 2] = {};
        WideCharToMultiByte(CP_ACP, 0, info->FileName,
                            static_cast<int>(info->FileNameLength / sizeof(WCHAR)), name,
                            sizeof name - 1, nullptr, nullptr);
        // Every action other than added, removed or modified, which includes both halves of a
        // rename, is shown as "renamed:".
        const char* action = info->Action == FILE_ACTION_ADDED      ? "added:"
                             : info->Action == FILE_ACTION_REMOVED  ? "removed:"
                             : info->Action == FILE_ACTION_MODIFIED ? "modified:"
                                                                    : "renamed:";
        events.push_back(std::string(action) + name);
        // Entries are chained by NextEntryOffset, and 0 marks the last one.
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
      if (!Issue()) break;
    }
    return events;
  }

 private:
  // The event and the OVERLAPPED block are reset before each read. Only this folder is watched,
  // not its subfolders, for name, last-write and size changes.
  bool Issue() {
    ResetEvent(event_);
    std::memset(&overlapped_, 0, sizeof overlapped_);
    overlapped_.hEvent = event_;
    return ReadDirectoryChangesW(dir_, buffer_, sizeof buffer_, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                     FILE_NOTIFY_CHANGE_SIZE,
                                 nullptr, &overlapped_, nullptr) != 0;
  }

  HANDLE dir_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
  // The FILE_NOTIFY_INFORMATION entries read from here need DWORD alignment.
  alignas(DWORD) char buffer_[32768];
  bool ok_ = false;
};

}  // namespace

const Programs& Paths() {
  return g_paths;
}

// Returns 64 only when this process runs under WOW64, and 32 in every other case.
int WindowsWidth() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? 64 : 32;
}

// Returns 0 when the variable is unset or does not fit the 8-byte buffer, since the call then
// returns the size it needs. Example: "64" gives n 2 and the result 64.
int ExpectedWidth() {
  char value[8];
  const DWORD n = GetEnvironmentVariableA("NTAGENT_E2E_WIDTH", value, sizeof value);
  if (n == 0 || n >= sizeof value) return 0;
  return std::atoi(value);
}

// Reads the header offset stored at 0x3C, then the two-byte magic of the optional header. A file
// that cannot be read, is under 0x40 bytes or is cut short counts as 32.
int AgentWidth() {
  std::string image;
  if (!host::ReadWholeFile(Paths().agent, &image) || image.size() < 0x40) return 32;
  std::uint32_t offset = 0;
  std::memcpy(&offset, image.data() + 0x3C, sizeof offset);
  // "PE\0\0", the file header (20 bytes), then the optional header's magic.
  if (offset > image.size() || image.size() - offset < 26) return 32;
  return image.compare(offset + 24, 2, "\x0b\x02", 2) == 0 ? 64 : 32;
}

// Each program defaults to a file next to the test executable. An option such as "--agent=path"
// replaces that path and is removed from argv, and argv[0] and all other arguments stay in order.
// The '=' in each prefix keeps "--probe=" from matching "--probe64=". secondDriveFile has no
// default.
void InitPaths(int* argc, char** argv) {
  const std::string here = host::ExecutableDir();
  g_paths.agent = here + "ntagent.exe";
  g_paths.probe = here + "probe.exe";
  g_paths.probe64 = here + "probe64.exe";
  g_paths.parent = here + "parent.exe";
  g_paths.badformat = here + "badformat.exe";
  g_paths.wdxrun = here + "wdxrun.exe";
  g_paths.wideProbe = here + "wide_probe.exe";
  struct Option {
    const char* prefix;
    std::string* target;
  };
  const Option options[] = {
      {"--agent=", &g_paths.agent},         {"--probe=", &g_paths.probe},
      {"--probe64=", &g_paths.probe64},     {"--parent=", &g_paths.parent},
      {"--badformat=", &g_paths.badformat}, {"--wdxrun=", &g_paths.wdxrun},
      {"--wideprobe=", &g_paths.wideProbe}, {"--second-drive-file=", &g_paths.secondDriveFile}};
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    bool used = false;
    for (const Option& option : options) {
      const std::size_t n = std::strlen(option.prefix);
      if (std::strncmp(argv[i], option.prefix, n) == 0) {
        *option.target = WindowsPath(argv[i] + n);
        used = true;
      }
    }
    if (!used) argv[kept++] = argv[i];
  }
  *argc = kept;
}

// The text must begin with kBannerHead. That is followed by a non-empty credits line ending in
// CRLF, with no lone CR or LF inside, and then an empty CRLF line. Example: head + "x\r\n\r\nabc"
// sets rest to "abc".
bool SplitBanner(const std::string& text, std::string* rest) {
  const std::string head = kBannerHead;
  if (text.compare(0, head.size(), head) != 0) return false;
  const std::size_t creditsEnd = text.find("\r\n", head.size());
  if (creditsEnd == std::string::npos || creditsEnd == head.size()) return false;
  const std::string credits = text.substr(head.size(), creditsEnd - head.size());
  if (credits.find('\n') != std::string::npos || credits.find('\r') != std::string::npos) {
    return false;
  }
  // creditsEnd + 2 is never past the end, so the compare cannot throw. A text that ends right
  // there fails the check.
  if (text.compare(creditsEnd + 2, 2, "\r\n") != 0) return false;
  *rest = text.substr(creditsEnd + 4);
  return true;
}

// Writes two lower-case digits per byte, with each byte taken as unsigned so high bytes do not
// sign-extend. Example: "\x01\xff" gives "01ff".
std::string ToHex(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

// Reads pairs of digits and drops a trailing odd digit. strtoul stops at the first non-hex
// character, so "1z" gives 1 and "zz" gives 0.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

// strnlen bounds each text field by its array, so a field without a terminator is cut at its
// width. The error code is cast to unsigned before printing in hex.
std::string DescribeRecord(const JobRecord& record) {
  auto text = [](const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
  };
  std::ostringstream out;
  out << "szSig=" << text(record.szSig, sizeof record.szSig)
      << " szVer=" << text(record.szVer, sizeof record.szVer)
      << " szFlagFile=" << text(record.szFlagFile, sizeof record.szFlagFile)
      << " szExecProg=" << text(record.szExecProg, sizeof record.szExecProg)
      << " szArgs=" << text(record.szArgs, sizeof record.szArgs)
      << " szWorkDir=" << text(record.szWorkDir, sizeof record.szWorkDir)
      << " bUseShell=" << record.bUseShell << " lErrorCode=0x" << std::hex
      << static_cast<std::uint32_t>(record.lErrorCode) << std::dec
      << " lExitCode=" << record.lExitCode;
  return out.str();
}

namespace {

// Where a path leads once every link is followed; empty when it leads nowhere.
std::string ResolvedPath(const std::string& path) {
  // Backup semantics allow directories to be opened too. Without FILE_FLAG_OPEN_REPARSE_POINT, the
  // open follows links to their final target.
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  char resolved[MAX_PATH * 2];
  const DWORD n = GetFinalPathNameByHandleA(file, resolved, sizeof resolved, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  // On success n is the length without the terminator. When the buffer is too small, n is the size
  // needed, and the result is empty.
  return n != 0 && n < sizeof resolved ? std::string(resolved, n) : std::string();
}

// The target must resolve, so two paths that both lead nowhere are not taken as the same place.
bool LeadsTo(const std::string& link, const std::string& target) {
  const std::string to = ResolvedPath(target);
  return !to.empty() && ResolvedPath(link) == to;
}

// Runs a command line and waits up to `waitMs` for `done` to hold.
bool RunUntil(const std::string& line, const std::function<bool()>& done, DWORD waitMs) {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::string text = line;
  if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  // Wine does not always report a Unix program's end: watch for its effect.
  for (DWORD waited = 0; !done() && waited < waitMs; waited += 50) Sleep(50);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return done();
}

}  // namespace

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A link counts as made only once it really resolves to the target. Under Wine the fallback is "ln
// -s" on the Unix names. On Windows only a directory has a fallback, a junction made with "mklink
// /J". A file link that CreateSymbolicLinkA cannot make fails.
bool MakeLink(const std::string& link, const std::string& target, bool directory) {
  const auto made = [&] { return LeadsTo(link, target); };
  const DWORD flags =
      (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkA(link.c_str(), target.c_str(), flags) && made()) return true;
  constexpr DWORD kWaitMs = 10000;
  if (UnderWine()) {
    const std::string from = UnixName(link);
    const std::string to = UnixName(target);
    return !from.empty() && !to.empty() &&
           RunUntil("/bin/ln -s " + host::QuoteArgument(to) + " " + host::QuoteArgument(from), made,
                    kWaitMs);
  }
  return directory && RunUntil("cmd.exe /c mklink /J " + host::QuoteAlways(link) + " " +
                                   host::QuoteAlways(target),
                               made, kWaitMs);
}

// The link is gone once FindFirstFileA finds nothing under its name. Under Wine "rm -f" removes
// it. Otherwise RemoveDirectoryA handles directory links and junctions, and DeleteFileA is tried
// when that fails.
void RemoveLink(const std::string& link) {
  const auto gone = [&] {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(link.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    FindClose(search);
    return false;
  };
  if (gone()) return;
  if (UnderWine()) {
    const std::string name = UnixName(link);
    if (!name.empty()) RunUntil("/bin/rm -f " + host::QuoteArgument(name), gone, 10000);
  } else if (RemoveDirectoryA(link.c_str()) == FALSE) {
    DeleteFileA(link.c_str());
  }
}

// Each test gets a fresh folder holding the record, flag, probe output and stream files. It stops
// early if the folder cannot be made or the agent or probe is missing.
void JobTest::SetUp() {
  folder_ = host::MakeTempFolder("e2e");
  ASSERT_FALSE(folder_.empty()) << "cannot make a job folder, error " << GetLastError();
  record_ = folder_ + "job.rec";
  flag_ = folder_ + "job.flg";
  probeOut_ = folder_ + "probe.txt";
  stderr_ = folder_ + "stderr.txt";
  stdout_ = folder_ + "stdout.txt";
  ASSERT_TRUE(host::PathExists(Paths().agent)) << "no agent at " << Paths().agent;
  ASSERT_TRUE(host::PathExists(Paths().probe)) << "no probe at " << Paths().probe;
}

// Standard error is printed only for failed tests. The folder is removed either way.
void JobTest::TearDown() {
  if (HasFailure()) {
    std::string text;
    if (host::ReadWholeFile(stderr_, &text)) {
      std::printf("agent stderr: [%s]\n", text.c_str());
    }
  }
  host::RemoveFolder(folder_);
}

// A new record pointing at this test's flag file, with the probe as program and `args` as its
// arguments.
JobRecord JobTest::ProbeRecord(const std::string& args) const {
  JobRecord record = host::NewRecord();
  host::SetField(record.szFlagFile, flag_);
  host::SetField(record.szExecProg, Paths().probe);
  host::SetField(record.szArgs, args);
  return record;
}

// The struct's bytes are written as they are. The flag file is created only when `withFlag` is
// set, so tests can leave it out on purpose.
void JobTest::WriteJob(const JobRecord& record, bool withFlag) {
  ASSERT_TRUE(host::WriteWholeFile(record_, &record, sizeof record));
  if (withFlag) {
    ASSERT_TRUE(host::CreateFlagFile(flag_));
  }
}

void JobTest::WriteRecordBytes(const std::string& bytes) {
  ASSERT_TRUE(host::WriteWholeFile(record_, bytes));
}

void JobTest::CopyProbe(const std::string& path) const {
  ASSERT_TRUE(CopyFileA(Paths().probe.c_str(), path.c_str(), FALSE))
      << "copy to " << path << ": error " << GetLastError();
}

void JobTest::MakeDir(const std::string& path) const {
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr))
      << "mkdir " << path << ": error " << GetLastError();
}

std::string JobTest::ReadFile(const std::string& path) const {
  std::string bytes;
  host::ReadWholeFile(path, &bytes);
  return bytes;
}

// With `exact`, only variables starting with "WINE" are kept, plus the ones set here. NTPROBE_EXIT
// is always set, even to an empty value. An empty probeEnv_ or probeFile_ unsets its variable.
// `extra` is applied last, so it can override any of these.
std::vector<std::string> JobTest::AgentEnvironment(const std::vector<std::string>& extra,
                                                   bool exact) const {
  std::vector<std::string> env;
  if (exact) {
    // Wine's own variables keep the started process in the same wine.
    for (const std::string& entry : host::CurrentEnvironment()) {
      if (entry.compare(0, 4, "WINE") == 0) env.push_back(entry);
    }
  } else {
    env = host::CurrentEnvironment();
  }
  SetVariable(&env, "NTPROBE_OUT=" + probeOut_);
  SetVariable(&env, "NTPROBE_EXIT=" + probeExit_);
  SetVariable(&env, probeEnv_.empty() ? "NTPROBE_ENV" : "NTPROBE_ENV=" + probeEnv_);
  SetVariable(&env, probeFile_.empty() ? "NTPROBE_FILE" : "NTPROBE_FILE=" + probeFile_);
  for (const std::string& setting : extra) SetVariable(&env, setting);
  return env;
}

namespace {

// The agent's standard input as `options` asks; its files in `folder`.
StdSlot OpenInput(const RunOptions& options, const std::string& folder) {
  // kUnreadable opens an output-only file as standard input, so the agent's reads fail. Both pipe
  // kinds share one call, differing only in whether the writer is held.
  switch (options.input) {
    case Input::kNul:
      return StdSlot::Nul();
    case Input::kUnreadable:
      return StdSlot::OutputFile(folder + "stdin.txt");
    case Input::kFile:
      return StdSlot::InputFile(folder + "stdin.txt", options.stdinText);
    case Input::kClosedPipe:
    case Input::kHeldPipe:
      break;
  }
  return StdSlot::InputPipe(options.stdinText, 0, options.input == Input::kHeldPipe);
}

}  // namespace

// With throughParent, parent.exe runs with its options, then "--", then the agent's path. After
// those come either the raw arguments unchanged, or the record path always quoted followed by each
// extra argument quoted as needed. Otherwise the agent, or `options.agent`, gets the raw and extra
// arguments as given.
host::AgentLaunch JobTest::Launch(const RunOptions& options, HANDLE input, HANDLE output,
                                  HANDLE error) const {
  host::AgentLaunch launch;
  launch.recordPath = record_;
  launch.stdKind = host::StdKind::kHandle;
  launch.stdInput = input;
  launch.stdOutput = output;
  launch.stdError = error;
  launch.useEnvironment = true;
  launch.environment = AgentEnvironment(options.environment, options.exactEnvironment);
  launch.currentDirectory = options.currentDirectory;
  launch.reserved2 = options.reserved2;
  if (options.throughParent) {
    std::vector<std::string> args = options.parentOptions;
    args.emplace_back("--");
    args.push_back(Paths().agent);
    launch.agentPath = Paths().parent;
    launch.useRawArguments = true;
    launch.rawArguments = host::JoinArguments(args) + " ";
    if (options.useRawArguments) {
      launch.rawArguments += options.rawArguments;
    } else {
      launch.rawArguments += host::QuoteAlways(record_);
      for (const std::string& arg : options.extraArguments) {
        launch.rawArguments += " " + host::QuoteArgument(arg);
      }
    }
  } else {
    launch.agentPath = options.agent.empty() ? Paths().agent : options.agent;
    launch.useRawArguments = options.useRawArguments;
    launch.rawArguments = options.rawArguments;
    launch.extraArguments = options.extraArguments;
  }
  return launch;
}

// The stream slots and the launch are ready before the agent starts. The folder watch also begins
// first, so no change made by the agent is missed.
RunResult JobTest::Run(const RunOptions& options) {
  RunResult result;
  StdSlot error = options.errorOutput == ErrorOutput::kFile ? StdSlot::OutputFile(stderr_)
                                                            : StdSlot::OutputPipe();
  StdSlot output = options.outputPipe ? StdSlot::OutputPipe() : StdSlot::OutputFile(stdout_);
  StdSlot input = OpenInput(options, folder_);
  const host::AgentLaunch launch = Launch(options, input.Child(), output.Child(), error.Child());

  std::unique_ptr<FolderWatch> watch;
  if (options.watchFolder) {
    watch.reset(new FolderWatch(folder_));
    EXPECT_TRUE(watch->ok()) << "cannot watch " << folder_;
  }
  result.outcome = host::testing::WatchAgent(launch, flag_, [&](HANDLE process) {
    if (input.Writer() != nullptr) {
      if (onStarted_) onStarted_(input.Writer(), process);
      // Closing the writer after the hook lets the agent reach the end of its input instead of
      // waiting on an open pipe.
      input.CloseWriter();
    }
  });
  if (watch) result.folderEvents = watch->Stop();
  input.Close();
  output.Close();
  error.Close();
  EXPECT_TRUE(result.outcome.agentStarted)
      << "cannot start " << launch.agentPath << ": error " << result.outcome.startError;
  result.stderrText = error.Collect();
  result.stdoutText = output.Collect();
  result.probes = ReadProbeReports(probeOut_);
  return result;
}

// `commandLine` is taken by value because CreateProcessW may write into it. With no
// CREATE_UNICODE_ENVIRONMENT flag, `environment` is read as an ANSI block, so the caller supplies
// its terminators. Output and error go to this test's files, and input comes from NUL.
JobTest::WideRun JobTest::RunWideCommand(std::wstring commandLine, std::string environment) const {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(stdout_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(stderr_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process;
  WideRun result;
  // Handles are inherited so the child gets the three redirected streams. The wait has no limit.
  result.started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                  &environment[0], nullptr, &startup, &process) != FALSE;
  if (result.started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The files are read only after the process has ended and this side's handles are closed.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  result.out = ReadFile(stdout_);
  result.err = ReadFile(stderr_);
  return result;
}

// Splits on CRLF only, so a lone LF stays inside its line. A trailing CRLF adds no empty line.
// Example: "a\r\n\r\nb" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Repeats "marker.stream " and cuts the result to `bytes`. Example: marker "t0j1", stream "out",
// 10 bytes gives "t0j1.out t"; 0 bytes gives "".
std::string ChatterPattern(const std::string& marker, const char* stream, unsigned bytes) {
  const std::string unit = marker + "." + stream + " ";
  std::string text;
  while (text.size() < bytes) text += unit;
  text.resize(bytes);
  return text;
}

}  // namespace e2e
