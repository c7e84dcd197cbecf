// Whole runs of an ordinary job: outcome, record, flag file and their order.
#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

// Adds nothing to AgentRunTest; the parameterised fixtures below derive from it.
class SpineTest : public AgentRunTest {};

TEST_F(SpineTest, SuccessfulJobStoresOutcomeBeforeDeletingFlag) {
  sim::AddProgram("C:\\AGENT\\prog.exe", 3);
  Job job;
  job.args = "a b";
  EXPECT_EQ(RunJob(job), 0U);
  auto record = StoredRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(+record->lErrorCode, 0);
  // prog.exe's exit 3 becomes lExitCode, and lErrorCode 0 marks a job that ran without failure.
  EXPECT_EQ(+record->lExitCode, 3);
  // Every other byte is as the host wrote it.
  std::string expected = RecordBytes(job);
  std::string stored = *sim::ReadFile(kRecordPath);
  EXPECT_EQ(stored.substr(0, 1050), expected.substr(0, 1050));
  EXPECT_FALSE(sim::Exists(kFlagPath));
  ASSERT_EQ(sim::Launches().size(), 1U);
  // The program is found in the current directory and started as ".\prog.exe", while the command
  // line keeps the name as the job wrote it.
  EXPECT_EQ(sim::Launches()[0].applicationName, ".\\prog.exe");
  EXPECT_EQ(sim::Launches()[0].commandLine, "prog a b");
  // Handles are inherited, no creation flags are set, and the startup block's cb is 68, the size
  // of a 32-bit STARTUPINFOA.
  EXPECT_TRUE(sim::Launches()[0].inheritHandles);
  EXPECT_EQ(sim::Launches()[0].creationFlags, 0U);
  EXPECT_EQ(sim::Launches()[0].startupCb, 68U);

  // One read, two writes, one search, the image's headers, one deletion;
  // last write before delete.
  auto calls = sim::CallsOf({sim::Op::CreateFileA, sim::Op::FindFirstFileA, sim::Op::CreateProcessA,
                             sim::Op::DeleteFileA});
  // The record is read and then written as started before FindFirstFileA looks for the flag. The
  // outcome is written after the launch and the flag is deleted last, so a host that sees the flag
  // gone can read the outcome.
  const std::vector<sim::Call> expectedCalls = {
      {sim::Op::CreateFileA, kRecordPath},      {sim::Op::CreateFileA, kRecordPath},
      {sim::Op::FindFirstFileA, kFlagPath},     {sim::Op::CreateFileA, ".\\prog.exe"},
      {sim::Op::CreateProcessA, ".\\prog.exe"}, {sim::Op::CreateFileA, kRecordPath},
      {sim::Op::DeleteFileA, kFlagPath},
  };
  EXPECT_EQ(calls, expectedCalls);
  // Every handle opened during the run is closed by its end.
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

// Started without a record path, the agent prints its banner and exits with 241 without opening
// any file, so the record and the flag stay as they were.
TEST_F(SpineTest, BannerAndNoArguments) {
  sim::SetCommandLine("ntagent.exe");
  WriteJob(Job{});
  CreateFlag();
  std::string before = *sim::ReadFile(kRecordPath);
  EXPECT_EQ(RunAgentProcess(), 241U);
  EXPECT_EQ(sim::StderrText(),
            "Korvane NT Agent\r\nVersion 1.0\r\n"
            "Runs one job for its host and reports the outcome.\r\n\r\n"
            "This program should not be run from the command line.\r\n");
  EXPECT_EQ(*sim::ReadFile(kRecordPath), before);
  EXPECT_TRUE(sim::Exists(kFlagPath));
  EXPECT_EQ(sim::CallCount(sim::Op::CreateFileA), 0);
  EXPECT_EQ(sim::CallCount(sim::Op::DeleteFileA), 0);
}

TEST_F(SpineTest, ExitCodeAllOnesIsAnOutcomeNotAFailure) {
  sim::AddProgram("C:\\AGENT\\prog.exe", 0xFFFFFFFFU);
  EXPECT_EQ(RunJob(Job{}), 0U);
  EXPECT_EQ(+StoredRecord()->lErrorCode, 0);
  // The all-ones exit code reads back as -1 in the signed field, with lErrorCode 0.
  EXPECT_EQ(+StoredRecord()->lExitCode, -1);
  EXPECT_EQ(sim::Launches().size(), 1U);
}

// The first PATH entry is a network share whose prog.exe returns all ones. One launch and a stored
// -1 show that this exit code does not send the search on to C:\BIN2, whose copy would exit 5.
TEST_F(SpineTest, ExitCodeAllOnesUnderNetworkPathIsNotStartedTwice) {
  sim::AddDir("\\\\srv\\share\\bin");
  sim::AddDir("C:\\BIN2");
  sim::AddProgram("\\\\srv\\share\\bin\\prog.exe", 0xFFFFFFFFU);
  sim::AddProgram("C:\\BIN2\\prog.exe", 5);
  sim::SetEnvironment({"PATH=\\\\srv\\share\\bin;C:\\BIN2"});
  EXPECT_EQ(RunJob(Job{}), 0U);
  EXPECT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(+StoredRecord()->lExitCode, -1);
}

struct ValidationCase {
  const char* name;
  std::string sig;
  std::string ver;
  nt::u32 exitCode;
  std::int32_t storedError;
  const char* message;
};

// The signature must be "!WDX" in this case, and the version must be exactly "1.0", with no extra
// zeros and no trailing blank. With both wrong the signature is reported, so it is checked first.
// A signature failure exits 517 and leaves AGENT_STARTED in the record; a version mismatch exits
// 241 and stores 241 itself.
const ValidationCase kValidationCases[] = {
    {"lower-case signature", "!wdx", "1.0", 517, AGENT_STARTED,
     "Korvane Agent error #517 : Incorrect Signature.\r\n"},
    {"both wrong", "WDX!", "2.0", 517, AGENT_STARTED,
     "Korvane Agent error #517 : Incorrect Signature.\r\n"},
    {"version 1.00", "!WDX", "1.00", 241, 241, "Korvane Agent error #241 : Version Mismatch.\r\n"},
    {"version with blank", "!WDX", "1.0 ", 241, 241,
     "Korvane Agent error #241 : Version Mismatch.\r\n"},
    {"signature fills its field", std::string(11, 'S'), "1.0", 517, AGENT_STARTED,
     "Korvane Agent error #517 : Incorrect Signature.\r\n"},
    {"version fills its field", "!WDX", "1.0" + std::string(8, '0'), 241, 241,
     "Korvane Agent error #241 : Version Mismatch.\r\n"},
};

class ValidationFailureTest : public SpineTest,
                              public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationFailureTest, ValidationFailuresPromptAndEnd) {
  const ValidationCase& c = GetParam();
  // Standard input is a pipe holding "xy", which the "Press return" prompt reads from.
  sim::SetStdin(sim::Input{sim::Stream::Pipe, "xy", false, 0});
  sim::AddProgram("C:\\AGENT\\prog.exe", 0);
  Job job;
  job.sig = c.sig;
  job.ver = c.ver;
  EXPECT_EQ(RunJob(job), c.exitCode);
  auto record = StoredRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(+record->lErrorCode, c.storedError);
  // Only the version failure leaves lExitCode at 0; the signature failures leave 0x55 there.
  EXPECT_EQ(+record->lExitCode, c.storedError == 241 ? 0 : 0x55);
  EXPECT_FALSE(sim::Exists(kFlagPath));
  EXPECT_TRUE(sim::Launches().empty());
  std::string tail = std::string(c.message) + "Press return to terminate...\r\n";
  const std::string& text = sim::StderrText();
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The prompt waited on standard input, even without debug mode.
  EXPECT_EQ(sim::CallsOf({sim::Op::ReadFile}).back(), (sim::Call{sim::Op::ReadFile, "stdin"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidationFailureTest, ::testing::ValuesIn(kValidationCases),
                         unit_test::CaseName());

// Without CreateFlag the flag search fails: the agent exits 515, nothing is started, and the
// record keeps the started status written before the search.
TEST_F(SpineTest, MissingFlagFile) {
  sim::AddProgram("C:\\AGENT\\prog.exe", 0);
  WriteJob(Job{});
  EXPECT_EQ(RunAgentProcess(), 515U);
  EXPECT_EQ(+StoredRecord()->lErrorCode, AGENT_STARTED);
  EXPECT_TRUE(sim::Launches().empty());
}

struct FlagFileCase {
  const char* name;
  std::string flagFile;
  nt::u32 exitCode;
};

// An empty path and one of 256 characters fail as a missing flag does, with 515. A directory, or a
// wildcard that matches, passes the FindFirstFileA check, but DeleteFileA fails on it and the run
// ends with 514.
const FlagFileCase kFlagFileCases[] = {
    {"empty flag path", "", 515},
    {"unterminated flag path", std::string(256, 'F'), 515},
    {"a directory passes, its deletion fails", kJobDir, 514},
    {"a wildcard that matches passes, its deletion fails", "C:\\JOBS\\*.rec", 514},
};

class FlagFileCheckTest : public SpineTest, public ::testing::WithParamInterface<FlagFileCase> {};

TEST_P(FlagFileCheckTest, FlagFileChecks) {
  const FlagFileCase& c = GetParam();
  sim::AddProgram("C:\\AGENT\\prog.exe", 4);
  Job job;
  job.flagFile = c.flagFile;
  WriteJob(job);
  EXPECT_EQ(RunAgentProcess(), c.exitCode);
  if (c.exitCode == 514) {
    // The outcome was stored before the deletion failed.
    EXPECT_EQ(+StoredRecord()->lErrorCode, 0);
    EXPECT_EQ(+StoredRecord()->lExitCode, 4);
    // DeleteFileA is called twice in a run that ends with 514.
    EXPECT_EQ(sim::CallCount(sim::Op::DeleteFileA), 2);
  } else {
    EXPECT_EQ(+StoredRecord()->lErrorCode, AGENT_STARTED);
    EXPECT_TRUE(sim::Launches().empty());
  }
  // An unterminated flag path is never handed to the platform.
  for (const sim::Call& call : sim::Calls()) {
    EXPECT_NE(call.arg, std::string(256, 'F'));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlagFileCheckTest, ::testing::ValuesIn(kFlagFileCases),
                         unit_test::CaseName());

// setUp arranges each failure before the run: it adds files, changes the job, or uses
// sim::FailCall to make a chosen platform call fail with a given error.
struct LaunchFailuresReachTheRecordAsDetailsCase {
  const char* name;
  std::function<void(Job&)> setUp;
  std::int32_t status;
};

// The not-found case registers no program. A file beginning "MZ garbage" fails as a bad format,
// and 256 characters of program or arguments take the same status as an over-long command. Access
// denied on start, a failed wait and an unreadable exit code share one status, while lack of
// memory has its own.
const LaunchFailuresReachTheRecordAsDetailsCase kLaunchFailuresReachTheRecordAsDetailsCases[] = {
    {"not found", [](Job&) {}, 0x01010001},
    {"bad format", [](Job&) { sim::AddFile("C:\\AGENT\\prog.exe", "MZ garbage"); }, 0x01040001},
    {"unterminated program", [](Job& j) { j.execProg = std::string(256, 'p'); }, 0x01030001},
    {"unterminated arguments",
     [](Job& j) {
       sim::AddProgram("C:\\AGENT\\prog.exe", 0);
       j.args = std::string(256, 'a');
     },
     0x01030001},
    {"access denied on start",
     [](Job&) {
       sim::AddProgram("C:\\AGENT\\prog.exe", 0);
       sim::FailCall(sim::Op::CreateProcessA, 1, nt::kErrorAccessDenied);
     },
     0x010F0001},
    {"no memory on start",
     [](Job&) {
       sim::AddProgram("C:\\AGENT\\prog.exe", 0);
       sim::FailCall(sim::Op::CreateProcessA, 1, nt::kErrorNotEnoughMemory);
     },
     0x01020001},
    {"wait fails",
     [](Job&) {
       sim::AddProgram("C:\\AGENT\\prog.exe", 0);
       sim::FailCall(sim::Op::WaitForSingleObject, 1, nt::kErrorInvalidHandle);
     },
     0x010F0001},
    {"exit code unreadable",
     [](Job&) {
       sim::AddProgram("C:\\AGENT\\prog.exe", 0);
       sim::FailCall(sim::Op::GetExitCodeProcess, 1, nt::kErrorAccessDenied);
     },
     0x010F0001},
};

class LaunchFailuresReachTheRecordAsDetailsTest
    : public SpineTest,
      public ::testing::WithParamInterface<LaunchFailuresReachTheRecordAsDetailsCase> {};

TEST_P(LaunchFailuresReachTheRecordAsDetailsTest, LaunchFailuresReachTheRecordAsDetails) {
  const LaunchFailuresReachTheRecordAsDetailsCase& c = GetParam();
  Job job;
  c.setUp(job);
  // Each launch failure ends the agent with 1, the exit code of a refusal, and deletes the flag
  // file.
  EXPECT_EQ(RunJob(job), 1U);
  auto record = StoredRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(+record->lErrorCode, c.status);
  EXPECT_EQ(+record->lExitCode, 0);
  EXPECT_FALSE(sim::Exists(kFlagPath));
  // The job's texts are written back as they were read.
  EXPECT_EQ(sim::ReadFile(kRecordPath)->substr(0, 1050), RecordBytes(job).substr(0, 1050));
  // Handles are closed on the failure paths as well, including after a failed wait or a failed
  // exit-code read.
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchFailuresReachTheRecordAsDetailsTest,
                         ::testing::ValuesIn(kLaunchFailuresReachTheRecordAsDetailsCases),
                         unit_test::CaseName());

}  // namespace
}  // namespace agent_test
