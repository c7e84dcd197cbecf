// The file-system faults of the end-to-end suite, against the simulated NT:
// the flag file or the record held open by another process, and the job
// files turning unwritable before the start or while the program runs (a
// read-only folder refuses what a read-only file refuses: opening for
// writing and deleting). What the host finds must match the real run.
#include <functional>
#include <string>

#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

constexpr nt::u32 kProgramExit = 7;
using sim::kShareDelete;
constexpr nt::u32 kShareAll = nt::kShareRead | nt::kShareWrite | kShareDelete;

// Opens a job file the way another process holding it would.
void Hold(const char* path, nt::u32 access, nt::u32 share) {
  ASSERT_NE(nt::CreateFileA(path, access, share, nt::kOpenExisting, nt::kAttributeNormal),
            nt::kInvalidHandle);
}

void MakeUnwritable() {
  sim::SetAttributes(kRecordPath, nt::kAttributeReadOnly);
  sim::SetAttributes(kFlagPath, nt::kAttributeReadOnly);
}

class FsFaultTest : public AgentRunTest {};

enum class Stored { kHost, kStarted, kOutcome };

struct WhatTheHostFindsMatchesTheRealFileSystemCase {
  const char* name;
  std::function<void()> before;  // after the job files are written
  std::function<void()> whileRunning;
  nt::u32 exitCode;
  Stored stored;
  bool flagLeft;
  bool ran;
};

const WhatTheHostFindsMatchesTheRealFileSystemCase
    kWhatTheHostFindsMatchesTheRealFileSystemCases[] = {
        {"flag held without delete sharing",
         [] { Hold(kFlagPath, nt::kGenericRead, nt::kShareRead | nt::kShareWrite); }, [] {}, 514,
         Stored::kOutcome, true, true},
        {"flag held with delete sharing", [] { Hold(kFlagPath, nt::kGenericRead, kShareAll); },
         [] {}, 0, Stored::kOutcome, false, true},
        {"record held exclusively", [] { Hold(kRecordPath, nt::kGenericRead, 0); }, [] {}, 513,
         Stored::kHost, true, false},
        {"record held sharing reading only",
         [] { Hold(kRecordPath, nt::kGenericRead, nt::kShareRead); }, [] {}, 513, Stored::kHost,
         true, false},
        {"record unwritable while the program runs", [] {},
         [] { sim::SetAttributes(kRecordPath, nt::kAttributeReadOnly); }, 513, Stored::kStarted,
         false, true},
        {"job files unwritable from the start", MakeUnwritable, [] {}, 513, Stored::kHost, true,
         false},
        {"job files unwritable while the program runs", [] {}, MakeUnwritable, 513,
         Stored::kStarted, true, true},
};

class WhatTheHostFindsMatchesTheRealFileSystemTest
    : public FsFaultTest,
      public ::testing::WithParamInterface<WhatTheHostFindsMatchesTheRealFileSystemCase> {};

TEST_P(WhatTheHostFindsMatchesTheRealFileSystemTest, WhatTheHostFindsMatchesTheRealFileSystem) {
  const WhatTheHostFindsMatchesTheRealFileSystemCase& c = GetParam();
  const std::function<void()> whileRunning = c.whileRunning;
  sim::AddProgram("C:\\AGENT\\prog.exe", [whileRunning](const sim::Launch&) {
    whileRunning();
    return kProgramExit;
  });
  Job job;
  WriteJob(job);
  CreateFlag();
  c.before();
  EXPECT_EQ(RunAgentProcess(), c.exitCode);
  Job expected = job;
  if (c.stored == Stored::kStarted) expected.errorCode = AGENT_STARTED;
  if (c.stored == Stored::kOutcome) {
    expected.errorCode = AGENT_OK;
    expected.exitCode = static_cast<std::int32_t>(kProgramExit);
  }
  EXPECT_EQ(sim::ReadFile(kRecordPath), RecordBytes(expected));
  EXPECT_EQ(sim::Exists(kFlagPath), c.flagLeft);
  EXPECT_EQ(sim::Launches().size(), c.ran ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatTheHostFindsMatchesTheRealFileSystemTest,
                         ::testing::ValuesIn(kWhatTheHostFindsMatchesTheRealFileSystemCases),
                         unit_test::CaseName());

}  // namespace
}  // namespace agent_test
