// Faults that come from the real file system rather than from the agent: a
// flag file another process holds open without delete sharing (as virus
// scanners do), a record file another process holds against writing, and a
// job folder that turns read-only while the program runs. Each shows what
// the host finds afterwards: the agent's exit code, the record, the flag file.
//
// The read-only folder needs a file system the test can remount: run through
// tests/e2e/ro_mount.sh, which mounts a small tmpfs and remounts it on
// request (NTAGENT_RO_FOLDER, NTAGENT_RO_CONTROL). Where mounting is not
// permitted that test is skipped with the reason; the same faults are run
// against the simulated NT in the native suite.
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr std::int32_t kHostStatus = 0x12345678;
constexpr std::int32_t kHostExitCode = 0x0BADF00D;

std::string WithOutcome(JobRecord record, std::int32_t status, std::int32_t exitCode) {
  record.lErrorCode = status;
  record.lExitCode = exitCode;
  return host::RecordBytes(record);
}

std::string Variable(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n == 0 || n >= sizeof value ? std::string() : std::string(value, n);
}

// Opens `path` as another process would, retrying while the agent's own
// handle is in the way; INVALID_HANDLE_VALUE after `milliseconds`.
HANDLE Hold(const std::string& path, DWORD access, DWORD share, DWORD milliseconds = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE handle = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetTickCount() - start > milliseconds) return handle;
    Sleep(5);
  }
}

// Waits until the record holds the started marker: the agent has stored it
// and goes on to the flag check and the program.
bool WaitForStarted(const std::string& record, DWORD milliseconds = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    std::string bytes;
    JobRecord now{};
    if (host::ReadWholeFile(record, &bytes) && host::RecordFromBytes(bytes, &now) &&
        now.lErrorCode == AGENT_STARTED)
      return true;
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(5);
  }
}

class FsFaultTest : public JobTest {
 protected:
  // A job whose program reads its standard input (the agent's, a pipe the
  // test holds) to the end, so it runs until the test lets it go: the
  // system's find, which then ends with 1 (no line matched).
  JobRecord BlockingRecord() const {
    JobRecord record = host::NewRecord();
    host::SetField(record.szFlagFile, flag_);
    char system[MAX_PATH];
    const UINT n = GetSystemDirectoryA(system, MAX_PATH);
    host::SetField(record.szExecProg, std::string(system, n) + "\\find.exe");
    host::SetField(record.szArgs, "\"no such line\"");
    record.lErrorCode = kHostStatus;
    record.lExitCode = kHostExitCode;
    return record;
  }
  static constexpr std::int32_t kFindNoMatch = 1;
};

// --- The flag file held open by another process ---------------------------

struct FlagHoldCase {
  const char* name;
  DWORD share;
  std::uint32_t exitCode;
  // Still there once the agent has ended, holder still open: 1 yes, 0 no,
  // -1 either (a pending deletion keeps the name on some systems only).
  int flagLeft;
  bool flagReleased;  // gone once the holder has closed it
};

class FlagHeldTest : public FsFaultTest, public ::testing::WithParamInterface<FlagHoldCase> {};

TEST_P(FlagHeldTest, OutcomeIsStoredBeforeTheDeletionIsTried) {
  const FlagHoldCase& c = GetParam();
  JobRecord record = ProbeRecord("held");
  record.lErrorCode = kHostStatus;
  record.lExitCode = kHostExitCode;
  WriteJob(record);
  probeExit_ = "7";
  HANDLE holder = Hold(flag_, GENERIC_READ, c.share, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  const RunResult run = Run();
  const bool flagWhileHeld = host::PathExists(flag_);
  CloseHandle(holder);

  EXPECT_EQ(run.outcome.agentExitCode, c.exitCode);
  EXPECT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  EXPECT_EQ(run.outcome.recordAtEnd, WithOutcome(record, AGENT_OK, 7))
      << DescribeRecord(run.outcome.record);
  if (c.flagLeft >= 0) {
    EXPECT_EQ(flagWhileHeld, c.flagLeft == 1);
  }
  EXPECT_EQ(!host::PathExists(flag_), c.flagReleased);
  // Once the holder lets go, the host can remove what is left itself.
  if (host::PathExists(flag_)) {
    EXPECT_TRUE(DeleteFileA(flag_.c_str())) << GetLastError();
  }
}

INSTANTIATE_TEST_SUITE_P(
    FsFault, FlagHeldTest,
    ::testing::Values(
        // The deletion is refused with a sharing violation: 514, and the
        // record already holds the outcome. The flag file stays.
        FlagHoldCase{"WithoutDeleteSharing", FILE_SHARE_READ | FILE_SHARE_WRITE,
                     AGENT_ERR_FLAG_DELETE, 1, false},
        FlagHoldCase{"Exclusively", 0, AGENT_ERR_FLAG_DELETE, 1, false},
        // With delete sharing the deletion succeeds; wine keeps the name
        // until the holder closes its handle, as Windows did before its
        // deletions took the name away at once.
        FlagHoldCase{"WithDeleteSharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     AGENT_OK, -1, true}),
    CaseName());

// --- The record file held open by another process -------------------------

TEST_F(FsFaultTest, RecordHeldBeforeTheStartLeavesTheJobUntouched) {
  const struct {
    const char* name;
    DWORD access;
    DWORD share;
  } cases[] = {
      // The load cannot open it.
      {"exclusively", GENERIC_READ, 0},
      // The load reads it; the started marker cannot be written.
      {"sharing reading only", GENERIC_READ, FILE_SHARE_READ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRecord record = ProbeRecord("held");
    record.lErrorCode = kHostStatus;
    record.lExitCode = kHostExitCode;
    WriteJob(record);
    HANDLE holder = Hold(record_, c.access, c.share, 0);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    const RunResult run = Run();
    CloseHandle(holder);
    std::string after;
    EXPECT_TRUE(host::ReadWholeFile(record_, &after));
    EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
    EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
    EXPECT_EQ(after, host::RecordBytes(record));
    EXPECT_FALSE(run.outcome.flagDeleted) << "the flag file went before the job had started";
    DeleteFileA(flag_.c_str());
  }
}

TEST_F(FsFaultTest, RecordHeldWhileTheProgramRunsLosesTheOutcomeAndSaysSo) {
  const JobRecord record = BlockingRecord();
  WriteJob(record);
  HANDLE holder = INVALID_HANDLE_VALUE;
  bool started = false;
  onStarted_ = [&](HANDLE, HANDLE) {
    started = WaitForStarted(record_);
    // Reading shared, writing not: the agent's next open for writing fails.
    if (started) holder = Hold(record_, GENERIC_READ, FILE_SHARE_READ);
  };
  RunOptions options;
  options.input = Input::kHeldPipe;
  const RunResult run = Run(options);
  ASSERT_TRUE(started) << "the started marker never appeared";
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  std::string whileHeld;
  host::ReadWholeFile(record_, &whileHeld);
  CloseHandle(holder);

  // The outcome could not be stored: exit code 513, the record keeps the
  // started marker, and the flag file is gone all the same.
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
  EXPECT_EQ(whileHeld, WithOutcome(record, AGENT_STARTED, kHostExitCode));
  EXPECT_EQ(run.outcome.recordAtFlagGone, WithOutcome(record, AGENT_STARTED, kHostExitCode));
  EXPECT_TRUE(run.outcome.flagDeleted);
}

// --- The job folder made read-only ------------------------------------------

class ReadOnlyFolderTest : public FsFaultTest {
 protected:
  void SetUp() override {
    FsFaultTest::SetUp();
    mount_ = Variable("NTAGENT_RO_FOLDER");
    control_ = Variable("NTAGENT_RO_CONTROL");
    if (mount_.empty() || control_.empty()) {
      const std::string why = Variable("NTAGENT_RO_UNAVAILABLE");
      GTEST_SKIP() << "no file system to remount read-only ("
                   << (why.empty() ? "not run through ro_mount.sh" : why)
                   << "); the simulated NT shows the same faults";
    }
    // The job's files in the remountable folder; the probe's report and the
    // console files stay in the ordinary one.
    record_ = mount_ + "\\job.rec";
    flag_ = mount_ + "\\job.flg";
  }
  void TearDown() override {
    if (!mount_.empty() && !control_.empty()) {
      EXPECT_TRUE(Remount("rw"));
      DeleteFileA(record_.c_str());
      DeleteFileA(flag_.c_str());
    }
    FsFaultTest::TearDown();
  }

  // Asks ro_mount.sh to remount the folder ("ro" or "rw") and waits for it.
  bool Remount(const std::string& mode) {
    const std::string request = control_ + "\\" + mode + ".request";
    const std::string done = control_ + "\\" + mode + ".done";
    DeleteFileA(done.c_str());
    if (!host::WriteWholeFile(request, mode)) return false;
    const DWORD start = GetTickCount();
    while (!host::PathExists(done)) {
      if (GetTickCount() - start > 20000) return false;
      Sleep(10);
    }
    std::string status;
    host::ReadWholeFile(done, &status);
    DeleteFileA(done.c_str());
    return status.compare(0, 1, "0") == 0;
  }

  std::string mount_;
  std::string control_;
};

TEST_F(ReadOnlyFolderTest, ReadOnlyBeforeTheStartLeavesTheJobUntouched) {
  JobRecord record = ProbeRecord("read-only");
  record.lErrorCode = kHostStatus;
  record.lExitCode = kHostExitCode;
  WriteJob(record);
  ASSERT_TRUE(Remount("ro"));
  const RunResult run = Run();
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
  EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
  EXPECT_EQ(run.outcome.recordAtEnd, host::RecordBytes(record));
  EXPECT_FALSE(run.outcome.flagDeleted);
}

TEST_F(ReadOnlyFolderTest, ReadOnlyWhileTheProgramRunsKeepsTheStartedMarkerAndTheFlag) {
  const JobRecord record = BlockingRecord();
  WriteJob(record);
  bool started = false;
  bool remounted = false;
  onStarted_ = [&](HANDLE, HANDLE) {
    started = WaitForStarted(record_);
    if (started) remounted = Remount("ro");
  };
  RunOptions options;
  options.input = Input::kHeldPipe;
  const RunResult run = Run(options);
  ASSERT_TRUE(started) << "the started marker never appeared";
  ASSERT_TRUE(remounted);
  // Neither the outcome nor the deletion reaches the folder: 513 from the
  // store, the record as last stored, the flag file still there.
  EXPECT_EQ(run.outcome.agentExitCode, AGENT_ERR_RECORD_IO);
  EXPECT_EQ(run.outcome.recordAtEnd, WithOutcome(record, AGENT_STARTED, kHostExitCode));
  EXPECT_FALSE(run.outcome.flagDeleted);
}

}  // namespace
}  // namespace e2e
