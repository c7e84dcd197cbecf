// A flag file another process holds while the agent runs, under each delete
// semantics Windows has: what the host finds when the agent has ended, and
// once the holder lets go (the README's fault table).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "scenario/jobs.h"
#include "scenario/scenario.h"

namespace {

using agent_scenario::kFlagPath;
using agent_scenario::kRecordPath;

struct Case {
  const char* name;
  sim::DeleteSemantics semantics;
  const char* share;  // the holder's sharing (H line)
  nt::u32 exitCode;
  bool listedAtExit;
  bool listedAfterRelease;
};

class HeldFlagTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    sim::Reset();
    sim::SetDeleteSemantics(sim::DeleteSemantics::Posix);
  }
};

TEST_P(HeldFlagTest, TheOutcomeIsStoredAndTheFlagGoesAsTheSemanticsSay) {
  const Case& c = GetParam();
  agent_scenario::Scenario s = agent_scenario::Parse(std::string(agent_scenario::kMatrixMachine) +
                                                     "H" + c.share + " " + kFlagPath + "\n");
  s.deleteSemantics = c.semantics;
  (void)agent_scenario::Prepare(s);
  const agent_scenario::AgentEnd end =
      agent_scenario::RunAgentToEnd(agent_scenario::Flavour::kAnsi);
  EXPECT_EQ(end.ending, agent_scenario::Ending::kExit);
  EXPECT_EQ(end.exitCode, c.exitCode);
  const auto record = sim::ReadFile(kRecordPath);
  ASSERT_TRUE(record && record->size() == sizeof(JobRecord));
  JobRecord stored;
  std::memcpy(&stored, record->data(), sizeof stored);
  const std::int32_t status = stored.lErrorCode;  // (packed: copied before use)
  const std::int32_t programExit = stored.lExitCode;
  EXPECT_EQ(status, AGENT_OK);
  EXPECT_EQ(programExit, 3);
  EXPECT_EQ(sim::Exists(kFlagPath), c.listedAtExit);
  sim::ReleaseHolds();
  EXPECT_EQ(sim::Exists(kFlagPath), c.listedAfterRelease);
}

const Case kCases[] = {
    {"SharingDeletePosix", sim::DeleteSemantics::Posix, "rwd", 0, false, false},
    {"SharingDeleteLegacy", sim::DeleteSemantics::Legacy, "rwd", 0, true, false},
    {"NotSharingDeletePosix", sim::DeleteSemantics::Posix, "rw", 514, true, true},
    {"NotSharingDeleteLegacy", sim::DeleteSemantics::Legacy, "rw", 514, true, true},
};

INSTANTIATE_TEST_SUITE_P(Holders, HeldFlagTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
