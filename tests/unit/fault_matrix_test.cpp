// Every platform call of a successful job, failed in turn with each NT error
// that matters, and every write cut short: each run must still keep the
// record, the flag file and the exit code consistent (the checks the fuzz
// target uses, in tests/scenario).
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "scenario/jobs.h"
#include "scenario/matrix_test.h"
#include "scenario/scenario.h"

namespace fault_matrix {
namespace {

using agent_scenario::CutWrite;
using agent_scenario::FaultPlan;
using agent_scenario::Outcome;
using agent_scenario::Scenario;

using agent_scenario::MatrixJob;

// Error codes worth failing a call with: not found, path not found, access
// denied, no memory, sharing violation, disk full, bad image, not ready, and
// one the error mapping does not name.
const nt::u32 kErrors[] = {2, 3, 5, 8, 32, 112, 193, 21, 1234};
const nt::u32 kCutSizes[] = {0, 1, 1050, 1057};

std::string Describe(const Outcome& outcome) {
  std::ostringstream out;
  out << "exit code " << outcome.exitCode << "\n";
  for (const std::string& rule : outcome.broken) out << "  " << rule << "\n";
  return out.str();
}

// Fails each call of a job that succeeds, with each error, and cuts each write.
void FailEachCall(const Scenario& clean, const char* what, const char* mode) {
  const Outcome baseline = agent_scenario::RunScenario(clean);
  ASSERT_TRUE(baseline.ran);
  ASSERT_EQ(baseline.exitCode, 0U) << Describe(baseline) << agent_scenario::DescribeCalls();
  ASSERT_TRUE(baseline.broken.empty()) << Describe(baseline);
  const std::vector<sim::Call> sequence = sim::Calls();

  // One loop, not a case per call: the faults together are the job's one
  // property, and the calls are those of the baseline run just made.
  int runs = 0;
  std::vector<int> seen(sim::kOpCount, 0);
  for (const sim::Call& call : sequence) {
    const int nth = ++seen[static_cast<std::size_t>(call.op)];
    if (!sim::CanFail(call.op)) continue;
    for (nt::u32 error : kErrors) {
      Scenario faulty = clean;
      faulty.faults.push_back(FaultPlan{call.op, nth, error, false});
      const Outcome outcome = agent_scenario::RunScenario(faulty);
      ++runs;
      EXPECT_TRUE(outcome.ran);
      EXPECT_TRUE(outcome.broken.empty())
          << call << " #" << nth << " failing with " << error << ": " << Describe(outcome);
    }
    if (call.op != sim::Op::WriteFile) continue;
    for (nt::u32 accepted : kCutSizes) {
      Scenario cut = clean;
      cut.shortWrites.push_back(CutWrite{nth, accepted});
      const Outcome outcome = agent_scenario::RunScenario(cut);
      ++runs;
      EXPECT_TRUE(outcome.broken.empty())
          << call << " #" << nth << " taking " << accepted << " bytes: " << Describe(outcome);
    }
  }
  std::cout << "[ fault matrix ] " << what << ", " << mode << ": " << runs << " runs\n";
  ::testing::Test::RecordProperty(std::string("runs, ") + mode, runs);
}

class FaultMatrixTest : public agent_scenario::MatrixTest {};

TEST_P(FaultMatrixTest, EveryCallOfASuccessfulJobFailsSafely) {
  const Scenario clean = JobInMode();
  FailEachCall(clean, Job().what, Mode().name);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FaultMatrixTest,
    ::testing::Combine(::testing::ValuesIn(agent_scenario::FaultMatrixJobs()),
                       ::testing::Range<std::size_t>(0, agent_scenario::kModeCount)),
    agent_scenario::JobUnderMode());

// Cases the fuzz target found. A host may name the record and the flag file
// relative to the directory it starts the agent in; a job that fails after
// the agent entered its working directory must still report to those files.
class FuzzFindingTest : public ::testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }

  static std::int32_t StoredStatus() {
    auto bytes = sim::ReadFile(agent_scenario::kRecordPath);
    if (!bytes || bytes->size() != sizeof(JobRecord)) return -1;
    JobRecord record;
    std::memcpy(&record, bytes->data(), sizeof record);
    return record.lErrorCode;
  }
};

TEST_F(FuzzFindingTest, RelativeRecordPathGetsTheOutcomeOfALaunchFailedInTheWorkDir) {
  // Started in C:\AGENT with ..\JOBS\job.rec; the program is not found in
  // C:\WORK\SUB, where ..\JOBS\job.rec names no file.
  const Outcome outcome = agent_scenario::RunScenario(
      agent_scenario::Parse("a40\nfd C:\\WORK\\SUB\nWC:\\WORK\\SUB\nPnothere\n"));
  EXPECT_EQ(outcome.exitCode, 1U);
  EXPECT_EQ(StoredStatus(), PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND));
  EXPECT_TRUE(outcome.broken.empty()) << Describe(outcome);
}

TEST_F(FuzzFindingTest, RelativeFlagPathIsDeletedAfterALaunchFailedInTheWorkDir) {
  // Started in C:\JOBS with the flag file named job.flg.
  const Outcome outcome = agent_scenario::RunScenario(
      agent_scenario::Parse("cC:\\JOBS\nFjob.flg\nfd C:\\WORK\nWC:\\WORK\nPnothere\n"));
  EXPECT_EQ(outcome.exitCode, 1U);
  EXPECT_FALSE(sim::Exists(agent_scenario::kFlagPath));
  EXPECT_TRUE(outcome.broken.empty()) << Describe(outcome);
}

}  // namespace
}  // namespace fault_matrix
