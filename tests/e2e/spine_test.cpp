// The agent's whole run against real files and processes: a job that runs,
// the record and flag-file protocol, validation, launch failures and the
// program search.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Values the host puts in the two fields the agent owns before a run. They are nonzero and differ
// from each other, so a check can tell whether the agent kept or replaced each field.
constexpr std::int32_t kHostStatus = 0x12345678;
constexpr std::int32_t kHostExitCode = 0x0BADF00D;
// The status a not-found launch leaves in the record. The launch-failure and search cases compare
// the record's status with it.
constexpr std::int32_t kNotFound = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND);

// The record as the host wrote it, with the two fields the agent owns set.
std::string WithOutcome(JobRecord record, std::int32_t status, std::int32_t exitCode) {
  // Only these two fields change. Every other byte, including bytes after a field's terminator,
  // stays as written, so the result can be compared with the agent's record byte for byte.
  record.lErrorCode = status;
  record.lExitCode = exitCode;
  return host::RecordBytes(record);
}

// Byte comparison that names the first field that differs.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  // Fast path: the scan and the decoding below only build the failure message.
  if (expected == actual) return ::testing::AssertionSuccess();
  // `at` stops at the first differing byte, or at the shorter length when one string is a prefix
  // of the other. For example, sizes 10 and 12 that agree on their first 10 bytes give 10.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "sizes " << expected.size() << " and " << actual.size() << ", first difference at "
          << at;
  // The fields are described only when both byte strings convert back to a record. A short or
  // overlong file gets just the sizes and the offset.
  JobRecord want{};
  JobRecord got{};
  if (host::RecordFromBytes(expected, &want) && host::RecordFromBytes(actual, &got)) {
    failure << "\n  expected " << DescribeRecord(want) << "\n  actual   " << DescribeRecord(got);
  }
  return failure;
}

// The sizes are checked first, so _strnicmp never reads past the end of the shorter string.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An EXPECT rather than an ASSERT: a missing banner fails the test, but the caller still compares
// whatever `rest` holds.
std::string AfterBanner(const RunResult& run) {
  std::string rest;
  EXPECT_TRUE(SplitBanner(run.stderrText, &rest)) << "stderr: [" << run.stderrText << "]";
  return rest;
}

using SpineTest = JobTest;

TEST_F(SpineTest, JobThatRunsReportsItsExitCodeAndCompletesRecordBeforeFlagGoes) {
  // The host's values in the agent-owned fields, which a completed run must replace with AGENT_OK
  // and the program's exit code.
  JobRecord record = ProbeRecord("one two");
  record.lErrorCode = kHostStatus;
  record.lExitCode = kHostExitCode;
  // Bytes after a field's terminator belong to the host and come back as written.
  std::memcpy(record.szArgs + 8, "host-bytes", 10);
  // A second field with host bytes past its start; the compare below requires these to survive as
  // well.
  std::memcpy(record.szWorkDir + 1, "unused", 6);
  WriteJob(record);
  // The probe ends with 3, which is the exit code the expected outcome carries.
  probeExit_ = "3";
  probeFile_ = record_;  // the probe shows the record as it stands mid-job

  RunOptions options;
  // Folder events are collected so the order of record writes and the flag removal can be checked
  // after the run.
  options.watchFolder = true;
  const RunResult run = Run(options);

  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(run.outcome.flagDeleted);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, 3), run.outcome.recordAtEnd));
  // Read at the first moment the flag file was seen gone: already complete.
  ASSERT_TRUE(run.outcome.snapshotTaken);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, 3), run.outcome.recordAtFlagGone));

  // ASSERT, because the mid-job check below reads probes[0].
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  // While the program ran, the record said the agent had started it.
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_STARTED, kHostExitCode),
                        FromHex(run.probes[0].Get("file_bytes"))));

  // The folder saw no change to the record after the flag file went.
  std::size_t removed = run.folderEvents.size();
  // Keeps the index of the last flag removal. When none is seen, `removed` stays at size(), which
  // the ASSERT below catches.
  for (std::size_t i = 0; i < run.folderEvents.size(); ++i) {
    if (run.folderEvents[i] == "removed:job.flg") removed = i;
  }
  std::string events;
  for (const std::string& e : run.folderEvents) events += e + " ";
  ASSERT_LT(removed, run.folderEvents.size()) << "no flag removal seen: " << events;
  // Any modification of job.rec after the flag removal would mean the record was not final when
  // the flag went.
  for (std::size_t i = removed + 1; i < run.folderEvents.size(); ++i) {
    EXPECT_NE(run.folderEvents[i], "modified:job.rec")
        << "record changed after flag removal: " << events;
  }
  // At least one record write must come before the removal; otherwise the event list shows nothing
  // of the agent's stores.
  std::size_t writesBefore = 0;
  for (std::size_t i = 0; i < removed; ++i) {
    if (run.folderEvents[i] == "modified:job.rec") ++writesBefore;
  }
  EXPECT_GT(writesBefore, 0U) << "no record write seen before the flag removal: " << events;

  // A successful run writes nothing beyond the banner on either stream.
  EXPECT_EQ(AfterBanner(run), "");
  EXPECT_EQ(run.stdoutText, "");
}

TEST_F(SpineTest, BannerIsFourCrLfLinesOnStandardError) {
  WriteJob(ProbeRecord());
  const RunResult run = Run();
  const std::string head = kBannerHead;
  // ASSERT, so that substr below compares a full-length head.
  ASSERT_GE(run.stderrText.size(), head.size());
  EXPECT_EQ(run.stderrText.substr(0, head.size()), head);
  std::string rest;
  EXPECT_TRUE(SplitBanner(run.stderrText, &rest))
      << "expected head, one credits line, a blank line; got [" << run.stderrText << "]";
  // Every line break is CR LF: no bare LF anywhere.
  for (std::size_t i = 0; i < run.stderrText.size(); ++i) {
    // Each LF must have a CR just before it; the `i > 0` guard makes an LF at position 0 count as
    // bare.
    if (run.stderrText[i] == '\n') {
      EXPECT_TRUE(i > 0 && run.stderrText[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_EQ(rest, "");
  EXPECT_EQ(run.stdoutText, "");
}

TEST_F(SpineTest, ExitCodeWithAllBitsSetStillCountsAsRun) {
  JobRecord record = ProbeRecord();
  WriteJob(record);
  // An all-ones exit code reads back as -1 in the signed record field. The agent still exits 0 and
  // stores AGENT_OK, so this value is not taken as a failure.
  probeExit_ = "0xFFFFFFFF";
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(run.outcome.flagDeleted);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, -1), run.outcome.recordAtEnd));
  EXPECT_EQ(run.probes.size(), 1U) << Describe(run.probes);
}

TEST_F(SpineTest, RecordPathWithBlanksAndIgnoredExtraArguments) {
  MakeDir(folder_ + "with blank");
  // Both the folder and the file name contain a blank, so the record path must reach the agent as
  // one argument.
  record_ = folder_ + "with blank\\the job.rec";
  JobRecord record = ProbeRecord();
  WriteJob(record);
  probeExit_ = "7";
  RunOptions options;
  // Two arguments follow the record path. The run must look exactly like one without them.
  options.extraArguments = {"0", "third"};
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, 7), run.outcome.recordAtEnd));
  EXPECT_EQ(AfterBanner(run), "") << "a second argument other than 1 is no debug switch";
}

// --- The command line the program receives -------------------------------

struct CommandLineCase {
  const char* name;
  std::string args;
};

// One fixture run per argument text in the table below.
class CommandLineTest : public JobTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, IsProgramTextThenOneBlankAndArgumentTextAsWritten) {
  const std::string& args = GetParam().args;
  WriteJob(ProbeRecord(args));
  const RunResult run = Run();
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  // A probe path with blanks (a build tree under such a folder) is quoted.
  const std::string& probe = Paths().probe;
  // For example, a probe at a path containing a blank is expected wrapped in double quotes; a path
  // without blanks stands bare.
  const std::string program = probe.find(' ') == std::string::npos ? probe : "\"" + probe + "\"";
  // With empty arguments no trailing blank is added: the command line is the program text alone.
  const std::string expected = args.empty() ? program : program + " " + args;
  EXPECT_EQ(run.probes[0].Get("cmdline"), expected);
  // The module path is compared ignoring letter case only.
  EXPECT_TRUE(SameIgnoringCase(run.probes[0].Get("module"), Paths().probe))
      << run.probes[0].Get("module");
}

// "Longest" is 255 characters, one below the 256-byte width the unterminated-field cases use for
// the argument field, so the text and its terminator just fit.
INSTANTIATE_TEST_SUITE_P(Spine, CommandLineTest,
                         ::testing::Values(CommandLineCase{"Empty", ""},
                                           CommandLineCase{"One", "a"},
                                           CommandLineCase{"BlanksKept", "  spaced   out  "},
                                           CommandLineCase{"QuotesAndBackslashes",
                                                           "\"quoted arg\" back\\slash \\\"q\\\\"},
                                           CommandLineCase{"Longest", std::string(255, 'x')}),
                         CaseName());

TEST_F(SpineTest, ProgramPathWithBlanksReachesTheProgramAsOneWord) {
  MakeDir(folder_ + "my tools");
  // A copy of the probe whose folder and file name both contain blanks.
  const std::string program = folder_ + "my tools\\arg dump.exe";
  CopyProbe(program);
  JobRecord record = ProbeRecord("\"x y\" z");
  host::SetField(record.szExecProg, program);
  WriteJob(record);
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  const ProbeReport& probe = run.probes[0];
  // The agent quotes the program path because it has blanks, and passes the argument text verbatim
  // after one blank.
  EXPECT_EQ(probe.Get("cmdline"), "\"" + program + "\" \"x y\" z");
  // The program's own split sees its path, then the real arguments.
  EXPECT_EQ(probe.Get("argc"), "3");
  EXPECT_EQ(probe.Get("argv0"), program);
  EXPECT_EQ(probe.Get("argv1"), "x y");
  EXPECT_EQ(probe.Get("argv2"), "z");
}

// --- Launch failures -----------------------------------------------------

struct LaunchFailureCase {
  const char* name;
  std::string program;  // "<f>" stands for the job folder, "<bad>" the bad-format file
  std::int32_t status;
};

class LaunchFailureTest : public JobTest,
                          public ::testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, EndsWithLaunchStatusAndNothingRuns) {
  std::string program = GetParam().program;
  // For example, "<f>missing\\prog.exe" becomes the job folder followed by "missing\\prog.exe".
  if (program.compare(0, 3, "<f>") == 0) program = folder_ + program.substr(3);
  if (program == "<bad>") program = Paths().badformat;
  // Made for every case; only the Directory case names it.
  MakeDir(folder_ + "adir.exe");
  JobRecord record = ProbeRecord("arg");
  host::SetField(record.szExecProg, program);
  record.lErrorCode = kHostStatus;
  record.lExitCode = kHostExitCode;
  WriteJob(record);

  const RunResult run = Run();
  // Every launch failure ends with agent exit code 1. The record gets the case's packed status,
  // and its exit-code field is reset to 0.
  EXPECT_EQ(run.outcome.agentExitCode, 1U);
  EXPECT_TRUE(run.outcome.flagDeleted);
  EXPECT_TRUE(SameBytes(WithOutcome(record, GetParam().status, 0), run.outcome.recordAtEnd));
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  EXPECT_EQ(AfterBanner(run), "");
}

INSTANTIATE_TEST_SUITE_P(
    Spine, LaunchFailureTest,
    ::testing::Values(LaunchFailureCase{"BareNameNowhere", "ntagent-e2e-no-such-program",
                                        kNotFound},
                      LaunchFailureCase{"MissingFolder", "<f>missing\\prog.exe", kNotFound},
                      LaunchFailureCase{"BadFormat", "<bad>",
                                        PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_BAD_FORMAT)},
                      // A directory passes the existence probe; the start then fails.
                      LaunchFailureCase{"Directory", "<f>adir.exe",
                                        PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_OTHER)}),
    CaseName());

// --- Validation ----------------------------------------------------------

struct ValidationCase {
  const char* name;
  std::string sig;
  std::string ver;
  std::uint32_t exitCode;
  const char* message;
};

class ValidationTest : public JobTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, RejectsWithMessageAndPromptAndNothingRuns) {
  const ValidationCase& c = GetParam();
  JobRecord record = ProbeRecord();
  host::SetField(record.szSig, c.sig);
  host::SetField(record.szVer, c.ver);
  record.lErrorCode = kHostStatus;
  record.lExitCode = kHostExitCode;
  WriteJob(record);

  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, c.exitCode);
  EXPECT_TRUE(run.outcome.flagDeleted);
  // A version failure stores AGENT_ERR_VERSION with exit code 0. A signature failure leaves the
  // started marker and the host's exit code as they were.
  const std::string expected =
      c.exitCode == AGENT_ERR_VERSION
          ? WithOutcome(record, AGENT_ERR_VERSION, 0)
          : WithOutcome(record, AGENT_STARTED, kHostExitCode);  // the started marker stays
  EXPECT_TRUE(SameBytes(expected, run.outcome.recordAtEnd));
  // The error line and the prompt line each end in CR LF, and nothing else follows the banner.
  EXPECT_EQ(AfterBanner(run), std::string("Korvane Agent error #") + std::to_string(c.exitCode) +
                                  " : " + c.message + "\r\nPress return to terminate...\r\n");
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
}

// A signature that differs only in letter case or order, and a version with one extra character or
// a trailing blank, are all rejected, so the comparisons are exact.
INSTANTIATE_TEST_SUITE_P(
    Spine, ValidationTest,
    ::testing::Values(
        ValidationCase{"SignatureCase", "!wdx", "1.0", AGENT_ERR_SIGNATURE, "Incorrect Signature."},
        ValidationCase{"SignatureBeforeVersion", "WDX!", "2.0", AGENT_ERR_SIGNATURE,
                       "Incorrect Signature."},
        ValidationCase{"VersionLonger", "!WDX", "1.00", AGENT_ERR_VERSION, "Version Mismatch."},
        ValidationCase{"VersionTrailingBlank", "!WDX", "1.0 ", AGENT_ERR_VERSION,
                       "Version Mismatch."}),
    CaseName());

TEST_F(SpineTest, ValidationPromptWaitsForOneCharacter) {
  JobRecord record = ProbeRecord();
  host::SetField(record.szSig, "!wdx");
  WriteJob(record);
  bool waitedAtPrompt = false;
  bool endedAfterOneCharacter = false;
  // The hook gets the writer end of the agent's standard input and the agent process handle.
  onStarted_ = [&](HANDLE input, HANDLE agent) {
    // If the agent is still running after 1.5 s, it is taken to be blocked at the prompt.
    waitedAtPrompt = WaitForSingleObject(agent, 1500) == WAIT_TIMEOUT;
    DWORD written = 0;
    WriteFile(input, "x", 1, &written, nullptr);
    // The writer stays open: one character, not the end of input, lets it go.
    endedAfterOneCharacter = WaitForSingleObject(agent, 20000) == WAIT_OBJECT_0;
  };
  RunOptions options;
  // A held pipe keeps the writer open, so only the character written by the hook can release the
  // prompt.
  options.input = Input::kHeldPipe;
  const RunResult run = Run(options);
  EXPECT_TRUE(waitedAtPrompt) << "the agent did not wait at the prompt";
  EXPECT_TRUE(endedAfterOneCharacter);
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_SIGNATURE);
  EXPECT_TRUE(run.outcome.flagDeleted);
}

// --- Texts that fill their whole field -----------------------------------

struct UnterminatedCase {
  const char* name;
  std::size_t offset;  // of the field within the record
  std::size_t width;
  std::uint32_t exitCode;
  std::int32_t status;  // what the record then holds
};

class UnterminatedFieldTest : public JobTest,
                              public ::testing::WithParamInterface<UnterminatedCase> {};

TEST_P(UnterminatedFieldTest, IsBadInputAndNothingRuns) {
  const UnterminatedCase& c = GetParam();
  JobRecord record = ProbeRecord();
  // Every byte of the field becomes 'u', leaving no terminator within its width.
  std::memset(reinterpret_cast<char*>(&record) + c.offset, 'u', c.width);
  WriteJob(record);
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, c.exitCode);
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  // The expected record keeps the 'u' bytes; only the status and a zero exit code change.
  EXPECT_TRUE(SameBytes(WithOutcome(record, c.status, 0), run.outcome.recordAtEnd));
}

// Overlong program and argument texts fail the launch as too long. An unterminated flag path
// counts as a missing flag and leaves the started marker. The 11-byte signature and version fields
// fail validation.
INSTANTIATE_TEST_SUITE_P(
    Spine, UnterminatedFieldTest,
    ::testing::Values(UnterminatedCase{"Program", offsetof(JobRecord, szExecProg), 256,
                                       AGENT_ERR_LAUNCH,
                                       PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_TOO_LONG)},
                      UnterminatedCase{"Arguments", offsetof(JobRecord, szArgs), 256,
                                       AGENT_ERR_LAUNCH,
                                       PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_TOO_LONG)},
                      UnterminatedCase{"FlagFile", offsetof(JobRecord, szFlagFile), 256,
                                       AGENT_ERR_FLAG_MISSING, AGENT_STARTED},
                      UnterminatedCase{"Signature", offsetof(JobRecord, szSig), 11,
                                       AGENT_ERR_SIGNATURE, AGENT_STARTED},
                      UnterminatedCase{"Version", offsetof(JobRecord, szVer), 11, AGENT_ERR_VERSION,
                                       AGENT_ERR_VERSION}),
    CaseName());

// --- Record and flag files -----------------------------------------------

TEST_F(SpineTest, MissingFlagFileEndsBeforeLaunchWithStartedMarker) {
  JobRecord record = ProbeRecord();
  record.lExitCode = kHostExitCode;
  // The record is written but no flag file is created.
  WriteJob(record, /*withFlag=*/false);
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_FLAG_MISSING);
  // The started marker is stored before the flag check fails, and the host's exit code is kept.
  EXPECT_TRUE(
      SameBytes(WithOutcome(record, AGENT_STARTED, kHostExitCode), run.outcome.recordAtEnd));
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  EXPECT_FALSE(host::PathExists(flag_));
  EXPECT_EQ(AfterBanner(run), "");
}

TEST_F(SpineTest, EmptyFlagPathCountsAsMissing) {
  JobRecord record = ProbeRecord();
  // The record names no flag file, while the fixture still creates flag_, which must survive the
  // run.
  host::SetField(record.szFlagFile, "");
  WriteJob(record);
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_FLAG_MISSING);
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  EXPECT_TRUE(host::PathExists(flag_)) << "a file the record does not name was deleted";
}

// A directory satisfies the flag existence check, so the program runs. Only the final deletion
// fails, giving AGENT_ERR_FLAG_DELETE.
TEST_F(SpineTest, FlagThatIsADirectoryPassesCheckButCannotBeDeleted) {
  const std::string flagDir = folder_ + "flagdir";
  MakeDir(flagDir);
  JobRecord record = ProbeRecord();
  host::SetField(record.szFlagFile, flagDir);
  WriteJob(record, /*withFlag=*/false);
  probeExit_ = "5";
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_FLAG_DELETE);
  EXPECT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  // The outcome was written before the deletion was tried.
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, 5), run.outcome.recordAtEnd));
  EXPECT_TRUE(host::PathExists(flagDir));
}

TEST_F(SpineTest, ShortRecordIsNotRewrittenAndFlagStays) {
  // One byte short of a full record.
  const std::string bytes = host::RecordBytes(ProbeRecord()).substr(0, sizeof(JobRecord) - 1);
  WriteRecordBytes(bytes);
  ASSERT_TRUE(host::CreateFlagFile(flag_));
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
  // Compared as hex so a failure prints readable bytes: the short file must not have been
  // rewritten at all.
  EXPECT_EQ(ToHex(run.outcome.recordAtEnd), ToHex(bytes));
  EXPECT_TRUE(host::PathExists(flag_));
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  EXPECT_EQ(AfterBanner(run), "");
}

TEST_F(SpineTest, MissingRecordFileLeavesFlagAlone) {
  ASSERT_TRUE(host::CreateFlagFile(flag_));
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
  EXPECT_TRUE(host::PathExists(flag_));
  // The agent must not create the record file when it is missing.
  EXPECT_FALSE(host::PathExists(record_)) << "the agent made a record file";
}

TEST_F(SpineTest, LongerRecordFileIsCutToOneRecord) {
  JobRecord record = ProbeRecord();
  // Three hundred extra bytes follow one valid record. After the run, the file must be exactly one
  // record holding the outcome.
  WriteRecordBytes(host::RecordBytes(record) + std::string(300, 'z'));
  ASSERT_TRUE(host::CreateFlagFile(flag_));
  probeExit_ = "9";
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, 9), run.outcome.recordAtEnd));
}

TEST_F(SpineTest, NoArgumentsTouchesNoFile) {
  JobRecord record = ProbeRecord();
  WriteJob(record);
  RunOptions options;
  options.useRawArguments = true;  // the agent's own path alone
  options.currentDirectory = folder_;
  const RunResult run = Run(options);
  // With no arguments the agent exits with the version error code and prints only the message
  // below the banner.
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_VERSION);
  EXPECT_EQ(AfterBanner(run), "This program should not be run from the command line.\r\n");
  // Neither the record nor the flag file in the current directory is touched.
  EXPECT_TRUE(SameBytes(host::RecordBytes(record), ReadFile(record_)));
  EXPECT_TRUE(host::PathExists(flag_));
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
}

// --- Program search ------------------------------------------------------

struct SearchCase {
  const char* name;
  std::string program;
  std::vector<std::string> copies;  // probe copies, relative to the job folder
  std::vector<std::string> env;     // "<f>" stands for the job folder
  std::string expected;             // the copy that runs; empty: not found
};

class SearchTest : public JobTest, public ::testing::WithParamInterface<SearchCase> {
 protected:
  // Replaces every "<f>" in the text with the job folder, searching again from the start after
  // each replacement.
  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("<f>")) != std::string::npos;) {
      text.replace(at, 3, folder_);
    }
    return text;
  }
};

TEST_P(SearchTest, StartsTheFirstCandidateInSearchOrder) {
  const SearchCase& c = GetParam();
  // Every directory any case uses is created, so the cases differ only in their probe copies and
  // environment.
  for (const char* dir : {"cwd", "p1", "p2", "p3", "p2\\tools", "cwd\\tools", "semi;colon"}) {
    MakeDir(folder_ + dir);
  }
  for (const std::string& copy : c.copies) CopyProbe(folder_ + copy);
  JobRecord record = ProbeRecord();
  host::SetField(record.szExecProg, c.program);
  WriteJob(record);

  RunOptions options;
  // The current directory is cwd under the job folder, so copies placed there test the
  // current-directory step of the search.
  options.currentDirectory = folder_ + "cwd";
  for (const std::string& setting : c.env) options.environment.push_back(Expand(setting));
  const RunResult run = Run(options);

  // An empty expectation means not found: exit code 1, the not-found status and no probe.
  if (c.expected.empty()) {
    EXPECT_EQ(run.outcome.agentExitCode, 1U);
    EXPECT_EQ(run.outcome.record.lErrorCode, kNotFound);
    EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
    return;
  }
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  EXPECT_TRUE(SameIgnoringCase(run.probes[0].Get("module"), folder_ + c.expected))
      << "ran " << run.probes[0].Get("module");
  // The command line begins with the program text as written, not the file found.
  EXPECT_EQ(run.probes[0].Get("cmdline"), c.program);
}

INSTANTIATE_TEST_SUITE_P(
    Spine, SearchTest,
    ::testing::Values(
        SearchCase{"CurrentDirectoryBeforePath",
                   "sprog",
                   {"cwd\\sprog.exe", "p1\\sprog.exe"},
                   {"PATH=<f>p1"},
                   "cwd\\sprog.exe"},
        SearchCase{"ComBeforeExe",
                   "sprog",
                   {"cwd\\sprog.exe", "cwd\\sprog.com"},
                   {"PATH=<f>p1"},
                   "cwd\\sprog.com"},
        SearchCase{"CurrentDirectoryExeBeforePathCom",
                   "sprog",
                   {"cwd\\sprog.exe", "p1\\sprog.com"},
                   {"PATH=<f>p1"},
                   "cwd\\sprog.exe"},
        SearchCase{"PathElementsInOrder",
                   "sprog",
                   {"p2\\sprog.exe", "p3\\sprog.exe"},
                   {"PATH=<f>p1;<f>p2;<f>p3"},
                   "p2\\sprog.exe"},
        SearchCase{"ComBeforeExeInPathElement",
                   "sprog",
                   {"p2\\sprog.exe", "p2\\sprog.com"},
                   {"PATH=<f>p1;<f>p2"},
                   "p2\\sprog.com"},
        SearchCase{"QuotedElementWithSemicolon",
                   "sprog",
                   {"semi;colon\\sprog.exe"},
                   {"PATH=;;<f>p1;\"<f>semi;colon\";"},
                   "semi;colon\\sprog.exe"},
        SearchCase{"ElementWithTrailingBackslash",
                   "sprog",
                   {"p2\\sprog.exe"},
                   {"PATH=<f>p2\\"},
                   "p2\\sprog.exe"},
        SearchCase{"ExtensionGivenNotExtended",
                   "sprog.exe",
                   {"p2\\sprog.exe", "p1\\sprog.exe.com"},
                   {"PATH=<f>p1;<f>p2"},
                   "p2\\sprog.exe"},
        SearchCase{
            "PathSpelledMixedCase", "sprog", {"p2\\sprog.exe"}, {"Path=<f>p2"}, "p2\\sprog.exe"},
        SearchCase{"PathSpelledLowerCase",
                   "sprog",
                   {"p2\\sprog.exe"},
                   {"path=<f>p1;<f>p2"},
                   "p2\\sprog.exe"},
        SearchCase{"BackslashPathIsWalked",
                   "tools\\sprog",
                   {"p2\\tools\\sprog.exe"},
                   {"PATH=<f>p2"},
                   "p2\\tools\\sprog.exe"},
        SearchCase{"ForwardSlashPathIsNotWalked",
                   "tools/sprog",
                   {"p2\\tools\\sprog.exe"},
                   {"PATH=<f>p2"},
                   ""},
        SearchCase{"ForwardSlashPathInCurrentDirectory",
                   "tools/sprog",
                   {"cwd\\tools\\sprog.exe"},
                   {"PATH=<f>p2"},
                   "cwd\\tools\\sprog.exe"},
        SearchCase{"NoPath", "sprog", {"p2\\sprog.exe"}, {"PATH"}, ""},
        SearchCase{"PathOnlySemicolons", "sprog", {"p2\\sprog.exe"}, {"PATH=;;;"}, ""}),
    CaseName());

// A start that succeeded ends the walk whatever the exit code, even under a
// network-style element, after which a failed attempt would go on walking.
TEST_F(SpineTest, PathWalkStartsAProgramOnceEvenWhenItExitsWithAllBitsSet) {
  MakeDir(folder_ + "d1");
  MakeDir(folder_ + "d2");
  // Two copies of the probe, one in each PATH element below.
  CopyProbe(folder_ + "d1\\walkprobe.exe");
  CopyProbe(folder_ + "d2\\walkprobe.exe");
  MakeDir(folder_ + "cwd");
  JobRecord record = ProbeRecord();
  host::SetField(record.szExecProg, "walkprobe");
  WriteJob(record);
  probeExit_ = "0xFFFFFFFF";
  RunOptions options;
  options.currentDirectory = folder_ + "cwd";
  options.environment = {"PATH=\\\\?\\" + folder_ + "d1;\\\\?\\" + folder_ + "d2"};
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  EXPECT_TRUE(SameBytes(WithOutcome(record, AGENT_OK, -1), run.outcome.recordAtEnd));
  // Exactly one report: the walk stopped at the first successful start, even though the exit code
  // was all ones.
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
}

}  // namespace
}  // namespace e2e
