// wdxrun, the command-line host: its options, the arguments it passes to
// programs and batch files, each kind of outcome with its line and exit code,
// and ending a job on a time-out or Ctrl-Break with nothing left behind.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/tests/arg_cases.h"

namespace e2e {
namespace {

struct WdxRun {
  std::uint32_t exitCode = 0;
  std::string out;
  std::string err;
  DWORD millis = 0;  // how long wdxrun ran
};

// Prints its arguments one per line, as %1 gives them and as "%~1".
constexpr const char* kArgsBatch =
    "@echo off\r\n"
    ":next\r\n"
    "if [%1]==[] goto :eof\r\n"
    "echo [%1] [\"%~1\"]\r\n"
    "shift\r\n"
    "goto next\r\n";

std::string DirOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".\\") : path.substr(0, cut + 1);
}

class WdxrunTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // wdxrun's own temporary folders go here, so a test can see them removed.
    temp_ = folder_ + "tmp";
    MakeDir(temp_);
    pids_ = folder_ + "pids.txt";
    sleeper_ = DirOf(Paths().probe) + "sleeper.exe";
  }

  WdxRun Wdxrun(const std::vector<std::string>& args, DWORD creationFlags = 0,
                const std::function<void(HANDLE)>& onStarted = nullptr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(stdout_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(stderr_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    host::AgentLaunch launch;
    launch.agentPath = Paths().wdxrun;
    launch.useRawArguments = true;
    launch.rawArguments = host::JoinArguments(args);
    launch.stdKind = host::StdKind::kHandle;
    launch.stdInput = in;
    launch.stdOutput = out;
    launch.stdError = err;
    launch.useEnvironment = true;
    launch.environment = AgentEnvironment({"TMP=" + temp_, "TEMP=" + temp_}, false);
    launch.creationFlags = creationFlags;
    const DWORD start = GetTickCount();
    const host::testing::JobOutcome outcome =
        host::testing::WatchAgent(launch, std::string(), onStarted);
    WdxRun result;
    result.millis = GetTickCount() - start;
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(outcome.agentStarted) << "cannot start " << Paths().wdxrun;
    result.exitCode = outcome.agentExitCode;
    result.out = ReadFile(stdout_);
    result.err = ReadFile(stderr_);
    return result;
  }

  // As Wdxrun, for UTF-8 words: wdxrun gets them as UTF-16 (CreateProcessW),
  // as from a shell that can type any character.
  WdxRun WdxrunUtf8(const std::vector<std::string>& args) {
    const std::string line = host::QuoteAlways(Paths().wdxrun) + " " + host::JoinArguments(args);
    const WideRun run = RunWideCommand(
        host::WideFromUtf8(line),
        host::EnvironmentBlock(AgentEnvironment({"TMP=" + temp_, "TEMP=" + temp_}, false)));
    EXPECT_TRUE(run.started) << "cannot start " << Paths().wdxrun;
    WdxRun result;
    result.exitCode = run.exitCode;
    result.out = run.out;
    result.err = run.err;
    return result;
  }

  // wdxrun leaves nothing in its temporary folder.
  void ExpectTempEmpty() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp_ + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      const std::string name = found.cFileName;
      EXPECT_TRUE(name == "." || name == "..") << "left behind: " << name;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }

  // The process ids the sleepers wrote; at least `count` of them, and
  // `ranOut` of them noted that they slept their whole time.
  std::vector<DWORD> SleeperPids(std::size_t count, std::size_t ranOut = 0) {
    std::vector<DWORD> pids;
    std::size_t ended = 0;
    for (const std::string& line : Lines(ReadFile(pids_))) {
      if (line.find("ended") != std::string::npos) {
        ++ended;
      } else {
        pids.push_back(static_cast<DWORD>(std::stoul(line)));
      }
    }
    EXPECT_GE(pids.size(), count) << "the sleepers did not all start";
    EXPECT_EQ(ended, ranOut) << "sleepers that ran their time out";
    return pids;
  }

  // None of the processes runs any more.
  void ExpectEnded(const std::vector<DWORD>& pids) {
    for (DWORD pid : pids) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (process == nullptr) continue;  // gone altogether
      EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0)
          << "process " << pid << " still runs";
      CloseHandle(process);
    }
  }

  // Until `count` sleepers have started (and for at most ten seconds).
  void WaitForSleepers(std::size_t count) {
    for (int i = 0; i < 200 && Lines(ReadFile(pids_)).size() < count; ++i) Sleep(50);
  }

  std::string temp_;
  std::string pids_;
  std::string sleeper_;
};

TEST_F(WdxrunTest, ArgumentsReachTheProgramAsGiven) {
  const std::vector<std::string> args = {"plain",     "two words", "quo\"te", "trail\\", "",
                                         "back\\\"q", "tab\there", "a\\\\b",  "100%",    "a&b"};
  std::vector<std::string> command = {"--agent", Paths().agent, "--", Paths().probe};
  command.insert(command.end(), args.begin(), args.end());
  probeExit_ = "3";
  const WdxRun run = Wdxrun(command);
  EXPECT_EQ(run.exitCode, 3U);
  EXPECT_EQ(run.out, "ran: exit code 3\r\n");
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  ASSERT_EQ(probes.size(), 1U);
  ASSERT_EQ(probes[0].Get("argc"), std::to_string(args.size() + 1)) << Describe(probes);
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(probes[0].Get("argv" + std::to_string(i + 1)), args[i]) << "argument " << i;
  }
  ExpectTempEmpty();
}

// The job's environment as env takes it: set, removed, emptied; the agent's
// search walks the job's PATH, and wdxrun finds the program there too.
TEST_F(WdxrunTest, TheJobsEnvironmentReachesTheSearchAndTheProgram) {
  const std::string dir = folder_ + "bin\\";
  MakeDir(dir);
  CopyProbe(dir + "envprobe.exe");
  probeEnv_ = "WDX_SET,WDX_GONE,Path";
  SetEnvironmentVariableA("WDX_GONE", "wdxrun's own");
  const WdxRun run = Wdxrun({"--agent", Paths().agent, "-u", "WDX_GONE", "WDX_SET=a=b c",
                             "PATH=" + dir, "envprobe", "x"});
  SetEnvironmentVariableA("WDX_GONE", nullptr);
  EXPECT_EQ(run.exitCode, 0U) << run.out << run.err;
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  ASSERT_EQ(probes.size(), 1U) << run.out << run.err;
  EXPECT_EQ(probes[0].Get("env:WDX_SET"), "a=b c");
  EXPECT_FALSE(probes[0].Has("env:WDX_GONE")) << Describe(probes);
  EXPECT_EQ(probes[0].Get("env:Path"), dir) << Describe(probes);
  EXPECT_EQ(probes[0].Get("argv1"), "x");

  // -i: nothing of wdxrun's own reaches the job (but wine's variables, given
  // again, which keep the agent in this wine), so no PATH finds it.
  std::vector<std::string> words = {"--agent", Paths().agent, "-i"};
  for (const std::string& entry : host::CurrentEnvironment()) {
    if (entry.compare(0, 4, "WINE") == 0) words.push_back(entry);
  }
  words.emplace_back("envprobe");
  const WdxRun empty = Wdxrun(words);
  EXPECT_EQ(empty.exitCode, 127U) << empty.out << empty.err;
  ExpectTempEmpty();
}

// --- Batch files ---------------------------------------------------------

struct BatchArg {
  const char* name;
  std::string arg;
  std::string received;  // %1 in the batch file; empty when wdxrun refuses it
};

const std::vector<BatchArg>& HostileArguments() {
  static const std::vector<BatchArg> table = {
      {"plain word", "plain", "plain"},
      {"path", "C:\\dir\\file.txt", "C:\\dir\\file.txt"},
      {"trailing backslash", "trail\\", "trail\\"},
      {"blanks", "two words", "\"two words\""},
      {"blank and trailing backslash", "dir \\", "\"dir \\\""},
      {"empty", "", "\"\""},
      {"ampersand", "a&echo INJECTED", "\"a&echo INJECTED\""},
      {"pipe", "a|echo INJECTED", "\"a|echo INJECTED\""},
      {"less than", "<nul", "\"<nul\""},
      {"greater than", ">made-by-redirect", "\">made-by-redirect\""},
      {"caret", "c^d", "\"c^d\""},
      {"caret before ampersand", "^&echo INJECTED", "\"^&echo INJECTED\""},
      {"exclamation marks", "!PATH!", "\"!PATH!\""},
      {"parentheses", "(x)", "\"(x)\""},
      {"cmd delimiters", "a,b;c=d", "\"a,b;c=d\""},
      {"tab", "tab\there", "\"tab\there\""},
      {"non-ASCII", "caf\xE9", "\"caf\xE9\""},
      {"percent variable", "%PATH%", ""},
      {"double percent", "%%", ""},
      {"lone percent", "100%", ""},
      {"quote and ampersand", "\"&echo INJECTED", ""},
      {"quotes inside", "say \"hi\"", ""},
      {"line feed", "line\necho INJECTED", ""},
      {"carriage return", "cr\recho INJECTED", ""},
      {"control character", "bell\x07", ""},
  };
  return table;
}

struct BatchCase {
  const char* name;
  const char* file;     // the batch file the test writes into its folder
  const char* program;  // how wdxrun names it; "<path>" for the file's full path
};

class WdxrunBatchTest : public WdxrunTest, public ::testing::WithParamInterface<BatchCase> {
 protected:
  void WriteBatch() {
    const std::string file = GetParam().file;
    const std::size_t cut = file.rfind('\\');
    if (cut != std::string::npos) MakeDir(folder_ + file.substr(0, cut));
    ASSERT_TRUE(host::WriteWholeFile(folder_ + file, kArgsBatch));
  }

  std::vector<std::string> Command(const std::vector<std::string>& args) {
    const BatchCase& c = GetParam();
    std::vector<std::string> command = {"--agent", Paths().agent};
    // In the test's folder, where a redirection that got through would land.
    command.insert(command.end(), {"--dir", folder_});
    const std::string program = c.program;
    command.push_back(program == "<path>" ? folder_ + c.file : program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
};

// Every argument that is passed reaches %1 as one argument, "%~1" gives it
// back exactly, and nothing else runs.
TEST_P(WdxrunBatchTest, PassableArgumentsArriveWhole) {
  WriteBatch();
  std::vector<std::string> args;
  for (const BatchArg& row : HostileArguments()) {
    if (!row.received.empty()) args.push_back(row.arg);
  }
  const WdxRun run = Wdxrun(Command(args));
  EXPECT_EQ(run.exitCode, 0U) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ran: exit code 0");
  lines.pop_back();
  std::size_t i = 0;
  std::printf("%s receives:\n", GetParam().file);
  for (const BatchArg& row : HostileArguments()) {
    if (row.received.empty()) continue;
    const std::string expected = "[" + row.received + "] [\"" + row.arg + "\"]";
    ASSERT_LT(i, lines.size()) << "missing: " << row.name;
    EXPECT_EQ(lines[i], expected) << row.name;
    std::printf("  %-28s %s\n", row.name, lines[i].c_str());
    ++i;
  }
  EXPECT_EQ(i, lines.size()) << run.out;
  EXPECT_EQ(run.out.find("INJECTED\r\n"), std::string::npos) << run.out;
  EXPECT_FALSE(host::PathExists(folder_ + "made-by-redirect"));
  ExpectTempEmpty();
}

// An argument that cmd would not hand over intact is refused before anything
// runs, with a message that names it.
TEST_P(WdxrunBatchTest, UnpassableArgumentsAreRefused) {
  WriteBatch();
  for (const BatchArg& row : HostileArguments()) {
    if (!row.received.empty()) continue;
    const WdxRun run = Wdxrun(Command({"first", row.arg}));
    EXPECT_EQ(run.exitCode, 125U) << row.name;
    EXPECT_EQ(run.out, "") << row.name;
    EXPECT_NE(run.err.find("argument 2, \""), std::string::npos) << row.name << ": " << run.err;
    if (row.arg.find_first_of("\r\n\x07") == std::string::npos) {
      EXPECT_NE(run.err.find(row.arg), std::string::npos) << row.name << ": " << run.err;
    }
    std::printf("  %-28s refused: %s", row.name, run.err.c_str());
  }
  ExpectTempEmpty();
}

INSTANTIATE_TEST_SUITE_P(Wdxrun, WdxrunBatchTest,
                         ::testing::Values(BatchCase{"Bat", "args.bat", "<path>"},
                                           BatchCase{"Cmd", "args.cmd", "<path>"},
                                           BatchCase{"NoExtension", "args.cmd", "args"},
                                           BatchCase{"BlankInFolder", "my dir\\args.bat",
                                                     "<path>"}),
                         CaseName());

// Through the shell the words are joined with blanks and nothing is quoted:
// the interpreter splits them by its own rules.
TEST_F(WdxrunTest, ShellJoinsTheWordsAsTheyAre) {
  const WdxRun run = Wdxrun(
      {"--agent", Paths().agent, "--shell", Paths().probe, "two words", "\"kept together\"", "x"});
  EXPECT_EQ(run.exitCode, 0U) << run.err;
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  ASSERT_EQ(probes.size(), 1U);
  ASSERT_EQ(probes[0].Get("argc"), "5") << Describe(probes);
  EXPECT_EQ(probes[0].Get("argv1"), "two");
  EXPECT_EQ(probes[0].Get("argv2"), "words");
  EXPECT_EQ(probes[0].Get("argv3"), "kept together");
  EXPECT_EQ(probes[0].Get("argv4"), "x");
}

// --- Options -------------------------------------------------------------

struct OptionCase {
  const char* name;
  std::vector<std::string> command;  // "<agent>", "<probe>", "<dir>" stand for those
  std::uint32_t exitCode;
  const char* outStart;   // standard output begins with this
  const char* errHas;     // standard error holds this
  const char* probeArgs;  // the probe's argv1.. joined with '|'; null: the probe did not run
};

class WdxrunOptionTest : public WdxrunTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(WdxrunOptionTest, TakesOptionsAsEnvDoes) {
  std::vector<std::string> command;
  for (std::string arg : GetParam().command) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<agent>", Paths().agent},
                                      {"<probe>", Paths().probe},
                                      {"<dir>", folder_}}) {
      const std::size_t at = arg.find(mark);
      if (at != std::string::npos) arg.replace(at, mark.size(), value);
    }
    command.push_back(arg);
  }
  const WdxRun run = Wdxrun(command);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  EXPECT_EQ(run.out.compare(0, std::strlen(GetParam().outStart), GetParam().outStart), 0)
      << run.out;
  EXPECT_NE(run.err.find(GetParam().errHas), std::string::npos) << run.err;
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  if (GetParam().probeArgs == nullptr) {
    EXPECT_TRUE(probes.empty()) << Describe(probes);
    return;
  }
  ASSERT_EQ(probes.size(), 1U);
  std::string args;
  for (int i = 1; probes[0].Has("argv" + std::to_string(i)); ++i) {
    args += (i > 1 ? "|" : "") + probes[0].Get("argv" + std::to_string(i));
  }
  EXPECT_EQ(args, GetParam().probeArgs);
  if (std::string(GetParam().name).find("Dir") != std::string::npos) {
    EXPECT_EQ(probes[0].Get("cwd") + "\\", folder_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wdxrun, WdxrunOptionTest,
    ::testing::Values(
        OptionCase{"NoDoubleDash", {"--agent", "<agent>", "<probe>", "a"}, 0, "ran:", "", "a"},
        OptionCase{"DoubleDash", {"--agent", "<agent>", "--", "<probe>", "a"}, 0, "ran:", "", "a"},
        OptionCase{"OptionsAfterTheProgramAreItsOwn",
                   {"--agent=<agent>", "<probe>", "--json", "--", "-h"},
                   0,
                   "ran:",
                   "",
                   "--json|--|-h"},
        OptionCase{
            "DirWithEquals", {"--agent", "<agent>", "--dir=<dir>", "<probe>"}, 0, "ran:", "", ""},
        OptionCase{"Help", {"--help"}, 0, "usage: wdxrun", "", nullptr},
        OptionCase{"ShortHelp", {"-h", "<probe>"}, 0, "usage: wdxrun", "", nullptr},
        OptionCase{
            "Version", {"--version"}, 0, "wdxrun 1.0.0 (job records version 1.0)", "", nullptr},
        OptionCase{"Unknown", {"--bogus", "<probe>"}, 125, "", "unknown option --bogus", nullptr},
        OptionCase{"MissingValue", {"--dir"}, 125, "", "--dir needs a value", nullptr},
        OptionCase{
            "FlagWithValue", {"--shell=1", "<probe>"}, 125, "", "--shell takes no value", nullptr},
        OptionCase{
            "BadDuration", {"--timeout", "5x", "<probe>"}, 125, "", "--timeout takes", nullptr},
        OptionCase{"NoProgram", {"--agent", "<agent>", "--"}, 125, "", "no program given", nullptr},
        OptionCase{"EmptyProgram",
                   {"--agent", "<agent>", "", "a"},
                   125,
                   "",
                   "the program name is empty",
                   nullptr},
        OptionCase{"TimeoutOverTheMaximum",
                   {"--timeout", "4294968", "<probe>"},
                   125,
                   "",
                   "--timeout 4294968 is over the maximum, 4294967.294 s",
                   nullptr}),
    CaseName());

// The help names every option, one line each.
TEST_F(WdxrunTest, HelpListsEveryOption) {
  const WdxRun run = Wdxrun({"--help"});
  EXPECT_EQ(run.exitCode, 0U);
  for (const char* option : {"--dir", "--shell", "--timeout", "--json", "--debug", "--agent",
                             "--utf8", "-h, --help", "--version"}) {
    EXPECT_NE(run.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  }
}

// --- Outcomes ------------------------------------------------------------

struct OutcomeCase {
  const char* name;
  std::vector<std::string> command;  // "<agent>", "<probe>", "<bad>" stand for those
  const char* probeExit;
  std::uint32_t exitCode;
  std::string line;
};

class WdxrunOutcomeTest : public WdxrunTest, public ::testing::WithParamInterface<OutcomeCase> {
 protected:
  std::vector<std::string> Command() const {
    std::vector<std::string> command;
    for (const std::string& arg : GetParam().command) {
      command.push_back(arg == "<agent>"   ? Paths().agent
                        : arg == "<probe>" ? Paths().probe
                        : arg == "<bad>"   ? Paths().badformat
                                           : arg);
    }
    return command;
  }
};

TEST_P(WdxrunOutcomeTest, PrintsTheOutcomeAndExitsWithItsCode) {
  probeExit_ = GetParam().probeExit;
  const WdxRun run = Wdxrun(Command());
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(run.out, GetParam().line + "\r\n");
  ExpectTempEmpty();
}

// --json gives the same outcome as one object, and the same exit code.
TEST_P(WdxrunOutcomeTest, JsonCarriesTheSameOutcome) {
  probeExit_ = GetParam().probeExit;
  std::vector<std::string> command = Command();
  command.insert(command.begin(), "--json");
  const WdxRun run = Wdxrun(command);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  std::string line;
  for (char c : GetParam().line) {
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  EXPECT_EQ(run.out.compare(0, 12, "{\"outcome\":\""), 0) << run.out;
  EXPECT_NE(run.out.find(",\"exitCode\":" + std::to_string(GetParam().exitCode) + ","),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(",\"line\":\"" + line + "\"}\r\n"), std::string::npos) << run.out;
  // The program's exit code is the same unsigned number as wdxrun's own.
  if (GetParam().line.rfind("ran:", 0) == 0) {
    EXPECT_NE(run.out.find(",\"programExitCode\":" + std::to_string(GetParam().exitCode) + ","),
              std::string::npos)
        << run.out;
  }
  const bool lost = GetParam().line.find("status 0x000000F2") != std::string::npos ||
                    GetParam().line.rfind("agent failed: could not start", 0) == 0;
  EXPECT_NE(run.out.find(std::string(",\"lost\":") + (lost ? "true" : "false") + ","),
            std::string::npos)
      << run.out;
}

std::string NoAgentLine() {
  return "agent failed: could not start C:\\ntagent-e2e-no-agent.exe: " + host::SystemMessage(2) +
         " (error 2); check --agent";
}

INSTANTIATE_TEST_SUITE_P(
    Wdxrun, WdxrunOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Ran", {"--agent", "<agent>", "<probe>"}, "42", 42, "ran: exit code 42"},
        OutcomeCase{"RanAllBitsSet",
                    {"--agent", "<agent>", "<probe>"},
                    "-1",
                    0xFFFFFFFFU,
                    "ran: exit code -1 (0xFFFFFFFF)"},
        OutcomeCase{"AccessViolation",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC0000005",
                    0xC0000005U,
                    "ran: exit code -1073741819 (0xC0000005, access violation)"},
        OutcomeCase{"StackOverflow",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC00000FD",
                    0xC00000FDU,
                    "ran: exit code -1073741571 (0xC00000FD, stack overflow)"},
        OutcomeCase{"ControlCExit",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC000013A",
                    0xC000013AU,
                    "ran: exit code -1073741510 (0xC000013A, Ctrl-C exit)"},
        OutcomeCase{"HeapCorruption",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC0000374",
                    0xC0000374U,
                    "ran: exit code -1073740940 (0xC0000374, heap corruption)"},
        OutcomeCase{"StackBufferOverrun",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC0000409",
                    0xC0000409U,
                    "ran: exit code -1073740791 (0xC0000409, stack buffer overrun)"},
        OutcomeCase{"UnnamedStatus",
                    {"--agent", "<agent>", "<probe>"},
                    "0xC0001234",
                    0xC0001234U,
                    "ran: exit code -1073737164 (0xC0001234)"},
        OutcomeCase{"NotFound",
                    {"--agent", "<agent>", "ntagent-e2e-no-such-program"},
                    "0",
                    127,
                    "launch failed: program not found (status 0x01010001); check the name, --dir "
                    "(the search starts there) and PATH"},
        OutcomeCase{"BadFormat",
                    {"--agent", "<agent>", "<bad>"},
                    "0",
                    126,
                    "launch failed: not an executable the system can run (status 0x01040001); "
                    "check that the file is a program"},
        OutcomeCase{"WorkDirMissing",
                    {"--agent", "<agent>", "--dir", "C:\\ntagent-e2e-no-such-dir", "<probe>"},
                    "0",
                    125,
                    "agent failed: working directory C:\\ntagent-e2e-no-such-dir could not be "
                    "entered or left (exit code 516, status 0x000000F2); check that it exists and "
                    "is a folder this user may enter"},
        OutcomeCase{"NotAnAgent",
                    {"--agent", "<probe>", "<probe>"},
                    "7",
                    125,
                    "agent failed: unexpected exit code (exit code 7, status 0x000000F2); flag "
                    "file left in place; check that --agent names ntagent.exe"},
        // A record no agent touched is no outcome, even when the program exits 0.
        OutcomeCase{"NotAnAgentExitingZero",
                    {"--agent", "<probe>", "<probe>"},
                    "0",
                    125,
                    "agent failed: no outcome in the record (exit code 0, status 0x000000F2); "
                    "flag file left in place; check that --agent names ntagent.exe"},
        OutcomeCase{"NoAgent",
                    {"--agent", "C:\\ntagent-e2e-no-agent.exe", "<probe>"},
                    "0",
                    125,
                    NoAgentLine()}),
    CaseName());

// The system's message is the words of the error, not an empty placeholder.
TEST_F(WdxrunTest, AgentStartFailureGivesTheSystemsWords) {
  EXPECT_NE(host::SystemMessage(2), "unknown error");
  EXPECT_NE(host::SystemMessage(2).find(' '), std::string::npos);
}

// --- Ending a job ----------------------------------------------------------

// The time-out ends the agent, the program and what the program started, and
// removes the job's folder.
TEST_F(WdxrunTest, TimeoutEndsTheWholeJob) {
  const WdxRun run =
      Wdxrun({"--agent", Paths().agent, "--timeout", "2.5", sleeper_, "60000", pids_, "2"});
  EXPECT_EQ(run.exitCode, 124U) << run.err;
  EXPECT_EQ(run.out, "timed out after 2.5 s: the agent and everything it started were ended\r\n");
  EXPECT_LT(run.millis, 30000U);
  ExpectEnded(SleeperPids(3));
  ExpectTempEmpty();
}

TEST_F(WdxrunTest, TimeoutInJson) {
  const WdxRun run =
      Wdxrun({"--json", "--agent", Paths().agent, "--timeout=2s", sleeper_, "60000", pids_});
  EXPECT_EQ(run.exitCode, 124U) << run.err;
  const std::string head = "{\"outcome\":\"timed out\",\"exitCode\":124,";
  EXPECT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
  EXPECT_NE(run.out.find("\"flagDeleted\":false"), std::string::npos) << run.out;
  ExpectEnded(SleeperPids(1));
  ExpectTempEmpty();
}

// A limit under a millisecond is a limit: rounded up, not "no limit".
TEST_F(WdxrunTest, TimeoutUnderAMillisecondIsStillALimit) {
  const WdxRun run =
      Wdxrun({"--agent", Paths().agent, "--timeout", "0.0004", sleeper_, "60000", pids_});
  EXPECT_EQ(run.exitCode, 124U) << run.err;
  EXPECT_EQ(run.out, "timed out after 0.001 s: the agent and everything it started were ended\r\n");
  ExpectTempEmpty();
}

// A job that ends in time is not disturbed by its time limit.
TEST_F(WdxrunTest, JobWithinTheTimeoutRuns) {
  probeExit_ = "5";
  const WdxRun run = Wdxrun({"--agent", Paths().agent, "--timeout", "1m", Paths().probe});
  EXPECT_EQ(run.exitCode, 5U) << run.err;
  EXPECT_EQ(run.out, "ran: exit code 5\r\n");
}

// What a program leaves running ends with wdxrun.
TEST_F(WdxrunTest, LeftoverProcessesEndWithWdxrun) {
  // The first sleeper ends after a second; its two copies would sleep on.
  const WdxRun run = Wdxrun({"--agent", Paths().agent, sleeper_, "1000", pids_, "2", "60000"});
  EXPECT_EQ(run.exitCode, 0U) << run.err;
  ExpectEnded(SleeperPids(3, 1));
}

// Ctrl-Break (what a console sends a process group) ends the job as the
// time-out does, and wdxrun exits as a program ended by Ctrl-C does.
TEST_F(WdxrunTest, CtrlBreakEndsTheJobAndCleansUp) {
  // The event travels through the console this process and wdxrun share;
  // make one when the test runs without.
  if (!AllocConsole()) {
    const DWORD first = GetLastError();
    FreeConsole();
    if (!AllocConsole()) {
      std::printf("AllocConsole: error %lu, after FreeConsole error %lu\n", first, GetLastError());
    }
  }
  bool sent = false;
  DWORD error = 0;
  const WdxRun run =
      Wdxrun({"--agent", Paths().agent, sleeper_, "3000", pids_, "1"}, CREATE_NEW_PROCESS_GROUP,
             [&](HANDLE process) {
               WaitForSleepers(2);
               sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(process)) != 0;
               error = GetLastError();
             });
  if (!sent) {
    // Wine 8 refuses to send console control events (error 6 even on a
    // terminal's console); tests/e2e/ctrl_c.sh presses Ctrl-C on a terminal
    // instead. On Windows this test runs.
    GTEST_SKIP() << "GenerateConsoleCtrlEvent failed with error " << error;
  }
  EXPECT_EQ(run.exitCode, 0xC000013AU) << run.out << run.err;
  EXPECT_NE(run.out.find("interrupted: "), std::string::npos) << run.out;
  EXPECT_LT(run.millis, 30000U);
  ExpectEnded(SleeperPids(2));
  ExpectTempEmpty();
}

// The folder guard's word is wdxrun's only on the exact line wdxrun writes
// for its guard. Anywhere else it is input like any other: the program runs
// with it as an argument, or wdxrun refuses an unknown option, and the folder
// it names, and what a link there leads to, stay as they were.
TEST_F(WdxrunTest, TheGuardWordElsewhereDeletesNothing) {
  const std::string demo = temp_ + "\\wdx demo\\";
  MakeDir(demo);
  ASSERT_TRUE(host::WriteWholeFile(demo + "keep.txt", "keep"));
  // A folder named as a job folder of this process, in wdxrun's temporary folder.
  char name[64];
  (void)std::snprintf(name, sizeof name, "wdx%lx-1-2\\", GetCurrentProcessId());
  const std::string jobLike = temp_ + "\\" + name;
  MakeDir(jobLike);
  ASSERT_TRUE(host::WriteWholeFile(jobLike + "keep.txt", "keep"));
  // The canary is the test's own folder, not the one the command names.
  const std::string canary = folder_ + "canary";
  MakeDir(canary);
  ASSERT_TRUE(host::WriteWholeFile(canary + "\\keep.txt", "keep"));
  ASSERT_TRUE(MakeLink(demo + "to-canary", canary, true)) << "cannot make a link";

  const std::string word = "--ntagent-host-folder-guard";
  const std::string pid = std::to_string(GetCurrentProcessId());
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t code;
  } cases[] = {
      {"among the program's arguments",
       {"--agent", Paths().agent, "--", "cmd", "/c", "echo", word, "1", "2", demo},
       0},
      {"first, for a folder that is no job folder", {word, "1", "2", demo}, 125},
      {"first, for a job folder of another process", {word, "1", "2", jobLike}, 125},
      {"first, with a job folder of this process but more after it",
       {word, pid, "2", jobLike, "x"},
       125},
  };
  for (const auto& c : cases) {
    const WdxRun run = Wdxrun(c.args);
    EXPECT_EQ(run.exitCode, c.code) << c.what << "\n" << run.out << run.err;
    if (c.code == 0) {
      EXPECT_NE(run.out.find(word + " 1 2 "), std::string::npos) << c.what << ": " << run.out;
      EXPECT_NE(run.out.find("ran: exit code 0"), std::string::npos) << c.what << ": " << run.out;
    } else {
      EXPECT_NE(run.err.find("unknown option " + word), std::string::npos) << c.what << run.err;
    }
    EXPECT_EQ(ReadFile(demo + "keep.txt"), "keep") << c.what;
    EXPECT_EQ(ReadFile(jobLike + "keep.txt"), "keep") << c.what;
    EXPECT_EQ(ReadFile(canary + "\\keep.txt"), "keep") << c.what;
  }
  RemoveLink(demo + "to-canary");
}

// --- The shared argument table ---------------------------------------------

// A character the ANSI code page cannot hold is refused with the word named,
// never passed on as '?', and the message names --utf8, which takes it.
TEST_F(WdxrunTest, CharactersOutsideTheCodePageAreRefused) {
  const std::string snowman = "\xE2\x98\x83";
  const struct {
    std::vector<std::string> command;
    const char* named;
  } cases[] = {
      {{"--agent", Paths().agent, Paths().probe, "ok", "a" + snowman}, "argument 2, \"a\\u2603\","},
      {{"--agent", Paths().agent, "x" + snowman}, "the program name \"x\\u2603\""},
      {{"--agent", Paths().agent, "--dir=" + snowman, Paths().probe},
       "option word \"--dir=\\u2603\""},
  };
  for (const auto& c : cases) {
    const WdxRun run = WdxrunUtf8(c.command);
    EXPECT_EQ(run.exitCode, 125U) << c.named;
    EXPECT_EQ(run.out, "") << c.named;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot hold"), std::string::npos) << run.err;
    // ... and what would pass it on.
    EXPECT_NE(run.err.find("--utf8 passes it on"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(ReadProbeReports(probeOut_).empty()) << "the probe ran";
  ExpectTempEmpty();
}

// UTF-8 as the ANSI code page holds it (the conversion wdxrun makes).
std::string Ansi(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  std::wstring wide(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    &wide[0], static_cast<int>(wide.size()));
  std::string out(static_cast<std::size_t>(n) * 2 + 1, '\0');
  const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &out[0],
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(m));
  return out;
}

// Every row of tests/args/arg_cases.jsonl through wdxrun: to the probe (the C
// runtime's split) and to a batch file that echoes each argument, in the
// test's folder where a redirection that got through would land. Each
// argument arrives intact or the list is refused by the documented rule, and
// nothing runs a second command. Rows that pass share a job while their
// argument text fits the record; refusals run one row at a time.
class WdxrunTableTest : public WdxrunTest {
 protected:
  using Row = ntagent::host::testing::ArgCase;
  static constexpr std::size_t kArgsField = sizeof(JobRecord::szArgs) - 1;

  // Runs `rows` together through wdxrun to `program` (the probe, or args.bat
  // when `batch`); marks each row that did not arrive intact.
  void RunTogether(const std::vector<const Row*>& rows, bool batch) {
    std::vector<std::string> command = {"--agent", Paths().agent,
                                        "--dir",   folder_,
                                        "--",      batch ? std::string("args.bat") : Paths().probe};
    std::vector<std::pair<const Row*, std::string>> expected;  // in order, as ANSI
    for (const Row* row : rows) {
      command.insert(command.end(), row->args.begin(), row->args.end());
      for (const std::string& arg : row->args) expected.emplace_back(row, Ansi(arg));
    }
    DeleteFileA(probeOut_.c_str());
    const WdxRun run = WdxrunUtf8(command);
    ExpectNothingInjected(run);
    if (run.exitCode != 0) {
      ADD_FAILURE() << "exit " << run.exitCode << ": " << run.out << run.err;
      for (const Row* row : rows) failed_.insert(row);
      return;
    }
    if (!batch) {
      const std::string report = ReadFile(probeOut_);
      const bool whole =
          report.find("argc=" + std::to_string(expected.size() + 1) + "\r\n") != std::string::npos;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string line =
            "\r\nargv" + std::to_string(i + 1) + "=" + expected[i].second + "\r\n";
        if (!whole || report.find(line) == std::string::npos) {
          ADD_FAILURE() << expected[i].first->peer << "/" << expected[i].first->name << ": "
                        << report;
          failed_.insert(expected[i].first);
        }
      }
      return;
    }
    std::vector<std::string> lines = Lines(run.out);
    const bool whole =
        !lines.empty() && lines.back() == "ran: exit code 0" && lines.size() == expected.size() + 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string want = "] [\"" + expected[i].second + "\"]";
      const std::string& line = i < lines.size() ? lines[i] : std::string();
      if (!whole || line.size() < want.size() ||
          line.compare(line.size() - want.size(), want.size(), want) != 0) {
        ADD_FAILURE() << expected[i].first->peer << "/" << expected[i].first->name << ": "
                      << run.out;
        failed_.insert(expected[i].first);
      }
    }
  }

  // Runs one row that wdxrun is to refuse, and checks the words.
  void RunRefused(const Row& row, bool batch, const char* says) {
    std::vector<std::string> command = {"--agent", Paths().agent,
                                        "--dir",   folder_,
                                        "--",      batch ? std::string("args.bat") : Paths().probe};
    command.insert(command.end(), row.args.begin(), row.args.end());
    DeleteFileA(probeOut_.c_str());
    const WdxRun run = WdxrunUtf8(command);
    ExpectNothingInjected(run);
    if (run.exitCode != 125U || run.out != "" || run.err.find(says) == std::string::npos ||
        host::PathExists(probeOut_)) {
      ADD_FAILURE() << row.peer << "/" << row.name << ": exit " << run.exitCode << ": " << run.out
                    << run.err;
      failed_.insert(&row);
    }
  }

  void ExpectNothingInjected(const WdxRun& run) {
    // The rows' texts say INJECTED; a line of its own would be a command's.
    EXPECT_EQ(run.out.find("\nINJECTED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.rfind("INJECTED", 0), 0U) << run.out;
    EXPECT_FALSE(host::PathExists(folder_ + "pwn.txt")) << "a second command ran";
  }

  // Groups of rows whose argument texts fit one record together.
  static std::vector<std::vector<const Row*>> Pack(const std::vector<const Row*>& rows,
                                                   bool batch) {
    std::vector<std::vector<const Row*>> groups;
    std::vector<std::string> args;
    for (const Row* row : rows) {
      std::vector<std::string> more = args;
      for (const std::string& arg : row->args) more.push_back(Ansi(arg));
      std::string text;
      std::string problem;
      if (batch) {
        host::BatchArguments(more, &text, &problem);
      } else {
        text = host::JoinArguments(more);
      }
      if (groups.empty() || text.size() > kArgsField) {
        groups.emplace_back();
        args.clear();
        for (const std::string& arg : row->args) args.push_back(Ansi(arg));
      } else {
        args = more;
      }
      groups.back().push_back(row);
    }
    return groups;
  }

  std::set<const Row*> failed_;
};

TEST_F(WdxrunTableTest, EveryTableRowArrivesIntactOrIsRefused) {
  const char* table = std::getenv("NTAGENT_ARG_CASES");
  if (table == nullptr) GTEST_SKIP() << "NTAGENT_ARG_CASES names no table";
  bool opened = false;
  const std::vector<Row> rows = ntagent::host::testing::ReadArgCases(WindowsPath(table), &opened);
  ASSERT_TRUE(opened) << table;
  ASSERT_TRUE(host::WriteWholeFile(folder_ + "args.bat", kArgsBatch));
  std::vector<const Row*> direct;
  std::vector<const Row*> batch;
  std::set<const Row*> refused;
  for (const Row& row : rows) {
    ASSERT_FALSE(row.name.empty()) << "line " << row.line << " does not parse";
    std::vector<std::string> ansi;
    for (const std::string& arg : row.args) ansi.push_back(Ansi(arg));
    std::string text;
    std::string problem;
    const bool batchOk = host::BatchArguments(ansi, &text, &problem);
    if (!row.ansi) {
      RunRefused(row, false, "cannot hold");
      RunRefused(row, true, "cannot hold");
      refused.insert(&row);
      continue;
    }
    if (host::JoinArguments(ansi).size() > kArgsField) {
      RunRefused(row, false, "a record holds at most");
      refused.insert(&row);
    } else {
      direct.push_back(&row);
    }
    if (!row.batchOk) {
      RunRefused(row, true, "argument ");
      refused.insert(&row);
    } else if (batchOk && text.size() > kArgsField) {
      RunRefused(row, true, "a record holds at most");
      refused.insert(&row);
    } else {
      batch.push_back(&row);
    }
  }
  for (const auto& group : Pack(direct, false)) RunTogether(group, false);
  for (const auto& group : Pack(batch, true)) RunTogether(group, true);

  std::map<std::string, std::array<int, 3>> byPeer;  // passed, refused, failed
  for (const Row& row : rows) {
    auto& tally = byPeer[row.peer];
    ++tally[failed_.count(&row) != 0 ? 2 : refused.count(&row) != 0 ? 1 : 0];
  }
  std::printf("wdxrun, per peer:\n");
  for (const auto& [peer, tally] : byPeer) {
    std::printf("  %-10s passed %d, refused %d, failed %d\n", peer.c_str(), tally[0], tally[1],
                tally[2]);
  }
  ExpectTempEmpty();
}

}  // namespace
}  // namespace e2e
