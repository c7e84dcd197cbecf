// Whole runs of jobs through the command interpreter: which interpreter is
// started, the "/c" command it receives, and the jobs refused before a launch.
#include <cstdint>
#include <string>
#include <vector>

#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

// Cases that set no environment expect this path to be started, so the fixture's default
// environment resolves COMSPEC to it.
constexpr const char* kShell = "C:\\WINDOWS\\cmd.exe";

// Each test in this file uses this fixture. The two programs it registers exit with different
// codes, so a stored lExitCode of 3 shows prog.exe ran directly and 4 shows the interpreter ran.
class ShellModeTest : public AgentRunTest {
 protected:
  void SetUp() override {
    AgentRunTest::SetUp();
    sim::AddProgram("C:\\AGENT\\prog.exe", 3);
    sim::AddProgram(kShell, 4);
  }

  // A refused job: the status word stored, nothing probed or started.
  void ExpectRefused(nt::u32 exitCode, std::int32_t status) {
    // A refusal still ends with the agent's exit code 1 and the flag file deleted. The zero counts
    // of CreateProcessA and GetFileAttributesA show that it comes before any search for a file.
    EXPECT_EQ(exitCode, 1U);
    auto record = StoredRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(+record->lErrorCode, status);
    EXPECT_EQ(+record->lExitCode, 0);
    EXPECT_FALSE(sim::Exists(kFlagPath));
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_EQ(sim::CallCount(sim::Op::CreateProcessA), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::GetFileAttributesA), 0);
  }
};

// flag goes into job.useShell as a full 32-bit word; exitCode is 3 or 4 and names the registered
// program that the stored record says ran.
struct AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCase {
  const char* name;
  std::int32_t flag;
  std::string args;
  std::string applicationName;
  std::string commandLine;
  std::int32_t exitCode;
};

// Shell mode is taken for any nonzero word: 0x10000 has nothing in the low half and INT32_MIN is
// only the sign bit, yet both start the interpreter. With shell mode and no arguments the command
// keeps its separating blank ("prog "), while a direct start gives plain "prog". Arguments go
// through byte for byte, doubled and trailing blanks included.
const AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCase
    kAnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCases[] = {
        {"flag 0 launches directly", 0, "a b", ".\\prog.exe", "prog a b", 3},
        {"flag 0, no arguments", 0, "", ".\\prog.exe", "prog", 3},
        {"flag 1", 1, "a b", kShell, "C:\\WINDOWS\\cmd.exe /c prog a b", 4},
        {"flag 2", 2, "a b", kShell, "C:\\WINDOWS\\cmd.exe /c prog a b", 4},
        {"flag minus 1", -1, "a b", kShell, "C:\\WINDOWS\\cmd.exe /c prog a b", 4},
        {"flag in the high half only", 0x10000, "a b", kShell, "C:\\WINDOWS\\cmd.exe /c prog a b",
         4},
        {"lowest flag", INT32_MIN, "a b", kShell, "C:\\WINDOWS\\cmd.exe /c prog a b", 4},
        {"no arguments keep the blank", 1, "", kShell, "C:\\WINDOWS\\cmd.exe /c prog ", 4},
        {"arguments passed as written", 1, " \"x y\"  z ", kShell,
         "C:\\WINDOWS\\cmd.exe /c prog  \"x y\"  z ", 4},
};

class AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<
          AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCase> {};

TEST_P(AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandTest,
       AnyNonzeroFlagStartsTheInterpreterWithASlashCCommand) {
  const AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCase& c = GetParam();
  Job job;
  job.args = c.args;
  job.useShell = c.flag;
  EXPECT_EQ(RunJob(job), 0U);
  auto record = StoredRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(+record->lErrorCode, 0);
  EXPECT_EQ(+record->lExitCode, c.exitCode);
  // Exactly one launch, so in shell mode the agent starts only the interpreter and never prog
  // itself.
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].applicationName, c.applicationName);
  EXPECT_EQ(sim::Launches()[0].commandLine, c.commandLine);
  // The record's texts and flag go back as the host wrote them.
  EXPECT_EQ(sim::ReadFile(kRecordPath)->substr(0, 1050), RecordBytes(job).substr(0, 1050));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnyNonzeroFlagStartsTheInterpreterWithASlashCCommandTest,
    ::testing::ValuesIn(kAnyNonzeroFlagStartsTheInterpreterWithASlashCCommandCases),
    unit_test::CaseName());

// The second argument "1" turns on the debug echo. Its Program and Args lines show the program
// field replaced by the interpreter path and the arguments field replaced by the composed "/c prog
// " text, whose trailing blank comes from the empty arguments.
TEST_F(ShellModeTest, DebugEchoShowsTheRewrittenBuffers) {
  Job job;
  job.useShell = 1;
  EXPECT_EQ(RunJob(job, "1"), 0U);
  EXPECT_NE(sim::StderrText().find("\r\nProgram = C:\\WINDOWS\\cmd.exe\r\nArgs = /c prog \r\n"),
            std::string::npos)
      << sim::StderrText();
}

// The variable's name must equal COMSPEC ignoring letter case and be exactly as long. The first
// such entry in environment order supplies the interpreter, even when a later entry names the
// default one.
struct ComspecIsTheFirstEntryOfThatNameInAnyCaseCase {
  const char* name;
  std::vector<std::string> environment;
  std::string interpreter;
};

const ComspecIsTheFirstEntryOfThatNameInAnyCaseCase
    kComspecIsTheFirstEntryOfThatNameInAnyCaseCases[] = {
        {"mixed case name", {"PATH=C:\\BIN", "ComSpec=C:\\ALT\\sh.exe"}, "C:\\ALT\\sh.exe"},
        {"first match wins",
         {"comspec=C:\\ALT\\sh.exe", "COMSPEC=C:\\WINDOWS\\cmd.exe"},
         "C:\\ALT\\sh.exe"},
        {"longer and shorter names do not match",
         {"COMSPECX=C:\\ALT\\sh.exe", "COMSPE=C:\\ALT\\sh.exe", "COMSPEC=C:\\WINDOWS\\cmd.exe"},
         kShell},
};

class ComspecIsTheFirstEntryOfThatNameInAnyCaseTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<ComspecIsTheFirstEntryOfThatNameInAnyCaseCase> {};

TEST_P(ComspecIsTheFirstEntryOfThatNameInAnyCaseTest, ComspecIsTheFirstEntryOfThatNameInAnyCase) {
  const ComspecIsTheFirstEntryOfThatNameInAnyCaseCase& c = GetParam();
  // sh.exe exits with 4 like the default interpreter, so only the launch's names tell which one
  // was chosen.
  sim::AddDir("C:\\ALT");
  sim::AddProgram("C:\\ALT\\sh.exe", 4);
  sim::SetEnvironment(c.environment);
  Job job;
  job.args = "x";
  job.useShell = 1;
  EXPECT_EQ(RunJob(job), 0U);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].applicationName, c.interpreter);
  // The command line starts with the chosen interpreter path, not the default, followed by the
  // composed "/c prog x".
  EXPECT_EQ(sim::Launches()[0].commandLine, c.interpreter + " /c prog x");
}

INSTANTIATE_TEST_SUITE_P(Cases, ComspecIsTheFirstEntryOfThatNameInAnyCaseTest,
                         ::testing::ValuesIn(kComspecIsTheFirstEntryOfThatNameInAnyCaseCases),
                         unit_test::CaseName());

// These names are one character longer or shorter than COMSPEC and point at a real interpreter, so
// treating either as COMSPEC would turn a refusal into a launch.
const std::vector<std::string> noComspec = {"PATH=C:\\BIN", "COMSPECX=C:\\WINDOWS\\cmd.exe",
                                            "COMSPE=C:\\WINDOWS\\cmd.exe"};
const std::vector<std::string> withComspec = {"PATH=C:\\BIN", "COMSPEC=C:\\WINDOWS\\cmd.exe"};

struct RefusalsBeforeAnyLaunchCase {
  const char* name;
  std::vector<std::string> environment;
  std::string args;
  std::int32_t status;
};

// 128 characters are refused here while 127 are accepted through the interpreter below, so shell
// mode allows at most 127 characters of arguments. A missing COMSPEC is reported ahead of an
// over-long argument text.
const RefusalsBeforeAnyLaunchCase kRefusalsBeforeAnyLaunchCases[] = {
    {"no COMSPEC", noComspec, "", 0x01010001},
    // The lookup comes before the length test.
    {"no COMSPEC and 200 characters of arguments", noComspec, std::string(200, 'a'), 0x01010001},
    {"128 characters of arguments", withComspec, std::string(128, 'a'), 0x01030001},
    {"200 characters of arguments", withComspec, std::string(200, 'a'), 0x01030001},
};

class RefusalsBeforeAnyLaunchTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<RefusalsBeforeAnyLaunchCase> {};

TEST_P(RefusalsBeforeAnyLaunchTest, RefusalsBeforeAnyLaunch) {
  const RefusalsBeforeAnyLaunchCase& c = GetParam();
  sim::SetEnvironment(c.environment);
  Job job;
  job.args = c.args;
  job.useShell = 1;
  ExpectRefused(RunJob(job), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalsBeforeAnyLaunchTest,
                         ::testing::ValuesIn(kRefusalsBeforeAnyLaunchCases), unit_test::CaseName());

struct ArgumentLimitBelongsToShellModeAloneCase {
  const char* name;
  std::int32_t flag;
  std::string args;
  std::string commandLine;
};

// With 127 characters the composed command is 3 + 4 + 1 + 127 = 135 characters, well under 255, so
// only the argument limit is tested. A direct start with 200 characters shows that this limit does
// not apply outside shell mode.
const ArgumentLimitBelongsToShellModeAloneCase kArgumentLimitBelongsToShellModeAloneCases[] = {
    {"127 characters through the interpreter", 1, std::string(127, 'a'),
     std::string(kShell) + " /c prog " + std::string(127, 'a')},
    {"200 characters launched directly", 0, std::string(200, 'a'), "prog " + std::string(200, 'a')},
};

class ArgumentLimitBelongsToShellModeAloneTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<ArgumentLimitBelongsToShellModeAloneCase> {};

TEST_P(ArgumentLimitBelongsToShellModeAloneTest, ArgumentLimitBelongsToShellModeAlone) {
  const ArgumentLimitBelongsToShellModeAloneCase& c = GetParam();
  Job job;
  job.args = c.args;
  job.useShell = c.flag;
  EXPECT_EQ(RunJob(job), 0U);
  EXPECT_EQ(+StoredRecord()->lErrorCode, 0);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].commandLine, c.commandLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentLimitBelongsToShellModeAloneTest,
                         ::testing::ValuesIn(kArgumentLimitBelongsToShellModeAloneCases),
                         unit_test::CaseName());

// "/c " + program + " " + arguments must fit 255 characters; it is never cut.
struct ComposedCommandCase {
  // programLength and argsLength are the lengths of execProg and args, filled with 'p' and 'a';
  // accepted says whether the composed command fits.
  const char* name;
  std::size_t programLength;
  std::size_t argsLength;
  bool accepted;
};

// Each length is 3 for "/c ", plus the program, plus 1 for the blank, plus the arguments: 3 + 124
// + 1 + 127 = 255 is accepted, and 125 gives 256, which is refused. The blank is counted even with
// no arguments, so 251 fits and 252 does not; 255 + 127 needs 386.
const ComposedCommandCase kComposedCommandCases[] = {
    {"accepted: 255 characters with arguments", 124, 127, true},
    {"refused: 256 characters with arguments", 125, 127, false},
    {"accepted: 255 characters without arguments", 251, 0, true},
    {"refused: 256 characters without arguments", 252, 0, false},
    {"refused: longest program and arguments", 255, 127, false},
};

class ComposedCommandTest : public ShellModeTest,
                            public ::testing::WithParamInterface<ComposedCommandCase> {};

TEST_P(ComposedCommandTest, ComposedCommandOfAtMost255Characters) {
  const ComposedCommandCase& c = GetParam();
  Job job;
  job.execProg = std::string(c.programLength, 'p');
  job.args = std::string(c.argsLength, 'a');
  job.useShell = 1;
  nt::u32 exitCode = RunJob(job);
  if (c.accepted) {
    EXPECT_EQ(exitCode, 0U);
    // No program made of 'p's is registered, so exit 4 shows the interpreter ran without the job's
    // program being searched for.
    EXPECT_EQ(+StoredRecord()->lExitCode, 4);
    ASSERT_EQ(sim::Launches().size(), 1U);
    std::string command = "/c " + job.execProg + " " + job.args;
    // Checks the table's arithmetic: every accepted case must compose exactly 255 characters.
    EXPECT_EQ(command.size(), 255U);
    EXPECT_EQ(sim::Launches()[0].commandLine, std::string(kShell) + " " + command);
  } else {
    // A command over 255 characters is refused with the same status as arguments over 127
    // characters.
    ExpectRefused(exitCode, 0x01030001);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ComposedCommandTest, ::testing::ValuesIn(kComposedCommandCases),
                         unit_test::CaseName());

// A 254-character path whose last component carries its extension, so the
// cut text is started as it stands.
const std::string kCut = "C:\\SH\\" + std::string(254 - 6 - 4, 'x') + ".exe";

// comspec is the whole COMSPEC value. In every case its first 254 characters are kCut, so all
// three cases must start the same program.
struct InterpreterPathIsAtMost254CharactersOfComspecCase {
  const char* name;
  std::string comspec;
};

const InterpreterPathIsAtMost254CharactersOfComspecCase
    kInterpreterPathIsAtMost254CharactersOfComspecCases[] = {
        {"254 characters used whole", kCut},
        {"255 characters", kCut + "y"},
        {"300 characters", kCut + std::string(46, 'y')},
};

class InterpreterPathIsAtMost254CharactersOfComspecTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<InterpreterPathIsAtMost254CharactersOfComspecCase> {};

TEST_P(InterpreterPathIsAtMost254CharactersOfComspecTest,
       InterpreterPathIsAtMost254CharactersOfComspec) {
  const InterpreterPathIsAtMost254CharactersOfComspecCase& c = GetParam();
  ASSERT_EQ(kCut.size(), 254U);
  // Exit 6 differs from the fixture's 3 and 4, so the stored exit code shows that the cut path is
  // the one that ran.
  sim::AddProgram(kCut, 6);
  sim::SetEnvironment({"PATH=C:\\BIN", "COMSPEC=" + c.comspec});
  Job job;
  job.useShell = 1;
  EXPECT_EQ(RunJob(job), 0U);
  EXPECT_EQ(+StoredRecord()->lExitCode, 6);
  // The single attribute probe is of the interpreter path; in shell mode the job's program prog is
  // not searched for at all.
  auto probes = sim::CallsOf({sim::Op::GetFileAttributesA});
  ASSERT_EQ(probes.size(), 1U);
  EXPECT_EQ(probes[0].arg, kCut);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].applicationName, kCut);
  // The cut path also opens the command line, followed by "/c prog " with its blank kept for the
  // empty arguments.
  EXPECT_EQ(sim::Launches()[0].commandLine, kCut + " /c prog ");
}

INSTANTIATE_TEST_SUITE_P(Cases, InterpreterPathIsAtMost254CharactersOfComspecTest,
                         ::testing::ValuesIn(kInterpreterPathIsAtMost254CharactersOfComspecCases),
                         unit_test::CaseName());

// comspec false replaces the environment with one holding only PATH. program and args push the
// composed command or the arguments past their limits.
struct RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCase {
  const char* name;
  bool comspec;
  std::string program;
  std::string args;
  std::int32_t status;
};

const RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCase
    kRefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCases[] = {
        {"no COMSPEC", false, "prog", "", 0x01010001},
        {"arguments over 127 characters", true, "prog", std::string(128, 'a'), 0x01030001},
        {"composed command over 255 characters", true, std::string(252, 'p'), "", 0x01030001},
};

class RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryTest
    : public ShellModeTest,
      public ::testing::WithParamInterface<
          RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCase> {};

// The switch to the working directory happens before the COMSPEC lookup and the length tests, so
// every refusal here finds the agent in D:\WORK.
TEST_P(RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryTest,
       RefusalAfterADirectorySwitchStoresFromTheAgentsDirectory) {
  const RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCase& c = GetParam();
  // Drive D and D:\WORK must exist for the switch to succeed and for the run to reach the checks
  // that refuse the job.
  sim::AddDrive('D');
  sim::AddDir("D:\\WORK");
  if (!c.comspec) sim::SetEnvironment({"PATH=C:\\BIN"});
  Job job;
  job.execProg = c.program;
  job.args = c.args;
  job.workDir = "D:\\WORK";
  job.useShell = 1;
  // A relative record path names the host's file in the agent's directory.
  sim::SetCurrentDir(kJobDir);
  // job.rec is relative, so the record is found in kJobDir, the current directory when the agent
  // starts.
  sim::SetCommandLine("ntagent.exe job.rec");
  ExpectRefused(RunJob(job), c.status);
  // The termination goes back before it writes the record.
  EXPECT_EQ(sim::CallsOf({sim::Op::SetCurrentDirectoryA}),
            (std::vector<sim::Call>{{sim::Op::SetCurrentDirectoryA, "D:\\WORK"},
                                    {sim::Op::SetCurrentDirectoryA, kJobDir}}));
  // No record copy appears in D:\WORK, which a store made before switching back would have created
  // from the relative name.
  EXPECT_FALSE(sim::Exists("D:\\WORK\\job.rec"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryTest,
    ::testing::ValuesIn(kRefusalAfterADirectorySwitchStoresFromTheAgentsDirectoryCases),
    unit_test::CaseName());

}  // namespace
}  // namespace agent_test
