// Debug mode: the job, command and outcome echoed, failures explained, and
// the prompts that hold the job until a person answers.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// The expected echo of a job record in debug mode. Each field is "name = value" with CRLF, the
// names padded to the same width, bUseShell is written as a number, and the first prompt comes
// last.
std::string JobEcho(const JobRecord& r) {
  auto field = [](const char* name, const char* value) {
    return std::string(name) + " = " + value + "\r\n";
  };
  return field("szSig       ", r.szSig) + field("szVer       ", r.szVer) +
         field("szExecProg  ", r.szExecProg) + field("szArgs      ", r.szArgs) +
         field("szWorkDir   ", r.szWorkDir) +
         field("bUseShell   ", std::to_string(r.bUseShell).c_str()) + "press enter...\r\n";
}

// The expected lines naming the program and its arguments, which the tests place after the echo
// and before any outcome line.
std::string CommandEcho(const std::string& program, const std::string& args) {
  return "Program = " + program + "\r\nArgs = " + args + "\r\n";
}

// Debug mode is switched on by the single extra argument "1" (see DebugSwitchTest). With the
// default NUL input every prompt returns at once, so the run never waits for an answer.
RunOptions Debug(Input input = Input::kNul, const std::string& stdinText = std::string()) {
  RunOptions options;
  options.extraArguments = {"1"};
  options.input = input;
  options.stdinText = stdinText;
  return options;
}

// The console text after the banner, checked to begin with one.
std::string AfterBanner(const std::string& text) {
  std::string rest;
  // This is EXPECT rather than ASSERT because the function returns a value. Without a banner
  // `rest` stays empty, so the caller's comparison fails as well.
  EXPECT_TRUE(SplitBanner(text, &rest)) << "no banner at the start of [" << text << "]";
  return rest;
}

struct StreamCase {
  const char* name;
  Input input;
  ErrorOutput error;
};

class DebugStreamsTest : public JobTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DebugStreamsTest, SuccessfulJobEchoesJobCommandAndOutcome) {
  JobRecord record = ProbeRecord("a b");
  WriteJob(record);
  probeExit_ = "3";
  // Two line breaks answer the echo prompt and the closing prompt when input is a pipe or a file.
  // NUL input ignores the text.
  RunOptions options = Debug(GetParam().input, "\n\n");
  options.errorOutput = GetParam().error;
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(run.outcome.flagDeleted);
  EXPECT_EQ(run.outcome.record.lExitCode, 3);
  // The probe's exit code 3 must come back in the record and in the "After Exec" line. The agent
  // itself still exits 0.
  EXPECT_EQ(AfterBanner(run.stderrText),
            JobEcho(record) + CommandEcho(Paths().probe, "a b") +
                "After Exec : Error Code = 0, Exit Code = 3.\r\npress enter...\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Debug, DebugStreamsTest,
    ::testing::Values(StreamCase{"PipeInFileErr", Input::kClosedPipe, ErrorOutput::kFile},
                      StreamCase{"PipeInPipeErr", Input::kClosedPipe, ErrorOutput::kPipe},
                      StreamCase{"FileInFileErr", Input::kFile, ErrorOutput::kFile},
                      StreamCase{"FileInPipeErr", Input::kFile, ErrorOutput::kPipe},
                      // At end of input every prompt returns at once.
                      StreamCase{"NulInFileErr", Input::kNul, ErrorOutput::kFile}),
    CaseName());

TEST_F(JobTest, DebugFlagFileStaysUntilTheSecondPromptIsAnswered) {
  WriteJob(ProbeRecord());
  bool probeRan = false;
  bool flagHeld = false;
  bool ended = false;
  // The hook gets the writer of the held input pipe and the agent process. The first line break
  // answers the echo prompt. The hook then polls up to 200 times 50 ms, or 10 s, for the probe's
  // "--- end" marker to show the program ran.
  onStarted_ = [&](HANDLE input, HANDLE agent) {
    DWORD written = 0;
    WriteFile(input, "\n", 1, &written, nullptr);
    for (int i = 0; i < 200 && !probeRan; ++i) {
      probeRan = ReadFile(probeOut_).find("--- end") != std::string::npos;
      if (!probeRan) Sleep(50);
    }
    // If the agent is still running after 500 ms and the flag file is still there, the flag is
    // being held for the unanswered second prompt.
    flagHeld = WaitForSingleObject(agent, 500) == WAIT_TIMEOUT && host::PathExists(flag_);
    // The second line break answers the last prompt. After it the agent gets 20 s to end and
    // delete the flag file.
    WriteFile(input, "\n", 1, &written, nullptr);
    ended = WaitForSingleObject(agent, 20000) == WAIT_OBJECT_0;
  };
  RunOptions options = Debug(Input::kHeldPipe);
  const RunResult run = Run(options);
  EXPECT_TRUE(probeRan) << "the program did not run after the first prompt";
  EXPECT_TRUE(flagHeld) << "the flag file went before the second prompt was answered";
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(run.outcome.flagDeleted);
}

// The "OS Error" line skips the stream buffer. The echo went out at its
// prompt and the command before the start, so in a file the line follows
// them, and comes ahead of the rest of the explanation, which waits in the
// buffer for the last prompt.
struct FailureCase {
  // `withFlag` false writes no flag file. An empty `program` keeps the probe as the program.
  // `osError` and `agentError` are the texts expected on the explanation lines.
  const char* name;
  bool withFlag;
  std::string program;
  std::string osError;
  std::string agentError;
  std::uint32_t exitCode;
};

class DebugFailureTest : public JobTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DebugFailureTest, ExplainsTheFailureAndPrompts) {
  const FailureCase& c = GetParam();
  JobRecord record = ProbeRecord();
  if (!c.program.empty()) host::SetField(record.szExecProg, c.program);
  WriteJob(record, c.withFlag);
  const RunResult run = Run(Debug());
  EXPECT_EQ(run.outcome.agentExitCode, c.exitCode);
  std::string expected = JobEcho(record);
  // The command line is expected only when the flag file exists. With no flag file the expected
  // text goes straight from the echo to the error lines.
  if (c.withFlag) expected += CommandEcho(record.szExecProg, "");
  expected += "OS Error: " + c.osError + "\r\n";
  expected += "Agent Error : " + c.agentError + "\r\npress enter...\r\n";
  EXPECT_EQ(AfterBanner(run.stderrText), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Debug, DebugFailureTest,
    ::testing::Values(FailureCase{"NotFound", true, "ntagent-e2e-no-such-program",
                                  "No such file or directory", "#1,101", AGENT_ERR_LAUNCH},
                      FailureCase{"FlagMissing", false, "", "No such file or directory", "#203,2",
                                  AGENT_ERR_FLAG_MISSING}),
    CaseName());

TEST_F(JobTest, DebugNotFoundLeavesRecordAsWithoutDebug) {
  JobRecord record = ProbeRecord();
  host::SetField(record.szExecProg, "ntagent-e2e-no-such-program");
  WriteJob(record);
  const RunResult run = Run(Debug());
  // In debug mode too, the record must hold the packed launch error with exit code 0, and the flag
  // file must be gone.
  EXPECT_EQ(run.outcome.record.lErrorCode, PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND));
  EXPECT_EQ(run.outcome.record.lExitCode, 0);
  EXPECT_TRUE(run.outcome.flagDeleted);
}

// Echo prompt, the validation prompt, and the termination prompt: three
// characters, each read on its own.
TEST_F(JobTest, DebugValidationFailurePromptsAfterTheValidationPromptToo) {
  JobRecord record = ProbeRecord();
  // A signature the agent rejects, so validation fails after the echo (the expected text reports
  // an incorrect signature).
  host::SetField(record.szSig, "!wdx");
  WriteJob(record);
  bool heldAfterTwo = false;
  bool endedAfterThree = false;
  onStarted_ = [&](HANDLE input, HANDLE agent) {
    DWORD written = 0;
    // Two characters answer two prompts. If the agent is still running 1.5 s later, a third prompt
    // is waiting, and the third character must then end it within 20 s.
    WriteFile(input, "ab", 2, &written, nullptr);
    heldAfterTwo = WaitForSingleObject(agent, 1500) == WAIT_TIMEOUT;
    WriteFile(input, "c", 1, &written, nullptr);
    endedAfterThree = WaitForSingleObject(agent, 20000) == WAIT_OBJECT_0;
  };
  const RunResult run = Run(Debug(Input::kHeldPipe));
  EXPECT_TRUE(heldAfterTwo) << "fewer than three prompts";
  EXPECT_TRUE(endedAfterThree);
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_SIGNATURE);
  EXPECT_EQ(AfterBanner(run.stderrText),
            JobEcho(record) +
                "Korvane Agent error #517 : Incorrect Signature.\r\nPress return to "
                "terminate...\r\n" +
                "Agent Error : #205,0\r\npress enter...\r\n");
}

TEST_F(JobTest, DebugUnreadableInputShowsBadFileDescriptor) {
  JobRecord record = ProbeRecord();
  // A version the agent does not accept, so it stops at validation with AGENT_ERR_VERSION.
  host::SetField(record.szVer, "2.0");
  WriteJob(record);
  // kUnreadable gives the agent an output-only file as standard input, so reading the prompt
  // answer fails.
  const RunResult run = Run(Debug(Input::kUnreadable));
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_VERSION);
  // The line break after the unanswered prompt is still in the buffer when
  // the "OS Error" line goes past it.
  EXPECT_EQ(AfterBanner(run.stderrText),
            JobEcho(record) +
                "Korvane Agent error #241 : Version Mismatch.\r\nPress return to "
                "terminate..." +
                "OS Error: Bad file descriptor\r\n" +
                "\r\nAgent Error : #F1,0\r\npress enter...\r\n");
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  bool debug;
};

class DebugSwitchTest : public JobTest, public ::testing::WithParamInterface<SwitchCase> {};

// Debug mode must turn on only when the first extra argument is exactly "1". Any other text, or
// "1" in the next place, leaves debug off.
TEST_P(DebugSwitchTest, OnlyASecondArgumentOfExactlyOneSwitchesItOn) {
  JobRecord record = ProbeRecord();
  WriteJob(record);
  RunOptions options;
  options.extraArguments = GetParam().args;
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  const std::string rest = AfterBanner(run.stderrText);
  if (GetParam().debug) {
    // Only the start of the text is compared with the echo. Everything after it is left unchecked.
    EXPECT_EQ(rest.compare(0, std::string(JobEcho(record)).size(), JobEcho(record)), 0) << rest;
  } else {
    // Without debug mode nothing may follow the banner on standard error.
    EXPECT_EQ(rest, "");
  }
}

// A third argument after "1" does not stop debug mode. A "1" after another first argument does not
// start it.
INSTANTIATE_TEST_SUITE_P(Debug, DebugSwitchTest,
                         ::testing::Values(SwitchCase{"LeadingZero", {"01"}, false},
                                           SwitchCase{"Word", {"true"}, false},
                                           SwitchCase{"BlankBefore", {" 1"}, false},
                                           SwitchCase{"BlankAfter", {"1 "}, false},
                                           SwitchCase{"OneAsThird", {"0", "1"}, false},
                                           SwitchCase{"ThirdIgnored", {"1", "extra"}, true}),
                         CaseName());

}  // namespace
}  // namespace e2e
