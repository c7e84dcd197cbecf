// The agent killed at every instant of a job: for each platform call of a
// recorded run, the process dies right after that call returns (nothing more
// is called, nothing flushed, no exit code). Whatever the instant, the host
// must find a whole record that is its own job with a status it can read:
// its own value, the started marker, or the job's outcome - and the outcome
// whenever the flag file is already gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "agent/run.h"
#include "scenario/jobs.h"
#include "scenario/matrix_test.h"
#include "scenario/scenario.h"

namespace crash_matrix {
namespace {

using agent_scenario::kFlagPath;
using agent_scenario::kRecordPath;
using agent_scenario::kRecordSize;
using agent_scenario::Scenario;

using agent_scenario::MatrixJob;

constexpr std::size_t kStatusOffset = offsetof(JobRecord, lErrorCode);
constexpr std::size_t kExitOffset = offsetof(JobRecord, lExitCode);

struct Status {
  std::int32_t error;
  std::int32_t exit;
  bool operator==(const Status& other) const { return error == other.error && exit == other.exit; }
};

Status StatusOf(const std::string& bytes) {
  Status status{};
  std::memcpy(&status.error, bytes.data() + kStatusOffset, sizeof status.error);
  std::memcpy(&status.exit, bytes.data() + kExitOffset, sizeof status.exit);
  return status;
}

std::string Show(const Status& status) {
  std::ostringstream out;
  out << "status 0x" << std::hex << static_cast<std::uint32_t>(status.error) << std::dec
      << ", exit code " << status.exit;
  return out.str();
}

// Runs the agent on a freshly prepared machine, crashing after `crashAfter`
// calls when given. True when the process crashed.
bool RunAgent(const Scenario& scenario, std::optional<int> crashAfter) {
  (void)agent_scenario::Prepare(scenario);
  if (crashAfter) sim::CrashAfterCall(*crashAfter);
  const agent_scenario::AgentEnd end =
      agent_scenario::RunAgentToEnd(agent_scenario::CurrentFlavour());
  if (end.ending != agent_scenario::Ending::kExit && end.ending != agent_scenario::Ending::kCrash) {
    ADD_FAILURE() << agent_scenario::Unended(end);
    return false;
  }
  // What the host finds once other processes have let go of the files.
  sim::ReleaseHolds();
  return end.ending == agent_scenario::Ending::kCrash;
}

// What a host finds after a crash, against the four rules; empty when sound.
std::vector<std::string> Breaks(const std::string& host, const Status& final) {
  std::vector<std::string> broken;
  const std::optional<std::string> record = sim::ReadFile(kRecordPath);
  if (!record || record->size() < kRecordSize) {
    broken.push_back("record file " +
                     (record ? std::to_string(record->size()) + " bytes" : std::string("gone")));
    return broken;
  }
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (i >= kStatusOffset && i < kExitOffset + sizeof(std::int32_t)) continue;
    if ((*record)[i] != host[i]) {
      broken.push_back("byte " + std::to_string(i) + " is not the host's");
      break;
    }
  }
  const Status hostStatus = StatusOf(host);
  const Status started{AGENT_STARTED, hostStatus.exit};
  const Status found = StatusOf(*record);
  if (!(found == hostStatus || found == started || found == final))
    broken.push_back("record holds " + Show(found));
  if (!sim::Exists(kFlagPath) && !(found == final))
    broken.push_back("flag file gone while the record holds " + Show(found));
  return broken;
}

// Crashes the job after each of its calls in turn.
void CrashAtEachCall(const MatrixJob& job, const Scenario& scenario, const char* mode) {
  ASSERT_FALSE(RunAgent(scenario, std::nullopt));
  const std::vector<sim::Call> sequence = sim::Calls();
  const std::optional<std::string> host = [&] {
    (void)agent_scenario::Prepare(scenario);
    return sim::ReadFile(kRecordPath);
  }();
  ASSERT_TRUE(host && host->size() >= kRecordSize);
  ASSERT_FALSE(RunAgent(scenario, std::nullopt));
  const std::optional<std::string> done = sim::ReadFile(kRecordPath);
  ASSERT_TRUE(done && done->size() == kRecordSize);
  ASSERT_FALSE(sim::Exists(kFlagPath)) << "the uncrashed job kept its flag file";
  const Status final = StatusOf(*done);
  ASSERT_NE(final.error, StatusOf(*host).error) << "the job never reported";

  int crashPoints = 0;
  int breaks = 0;
  // Every call but the exit itself, which does not return. One loop, not a
  // case per point: the points together are the job's one property, and
  // they are the calls of the run just recorded.
  for (std::size_t point = 1; point < sequence.size(); ++point) {
    ASSERT_TRUE(RunAgent(scenario, static_cast<int>(point)))
        << "no crash after call " << point << " of " << sequence.size();
    ++crashPoints;
    const std::vector<sim::Call>& calls = sim::Calls();
    ASSERT_TRUE(calls.size() == point && std::equal(calls.begin(), calls.end(), sequence.begin()))
        << "the run took another path before call " << point;
    const std::vector<std::string> broken = Breaks(*host, final);
    breaks += broken.empty() ? 0 : 1;
    for (const std::string& rule : broken)
      ADD_FAILURE() << "crash after call " << point << " (" << sequence[point - 1] << "): " << rule;
  }
  std::cout << "[ crash matrix ] " << job.what << ", " << mode << ": " << crashPoints
            << " crash points, " << breaks << " breaks\n";
  ::testing::Test::RecordProperty(std::string("crash_points, ") + mode, crashPoints);
}

class CrashMatrixTest : public agent_scenario::MatrixTest {};

TEST_P(CrashMatrixTest, ACrashAfterAnyCallLeavesTheHostAReadableRecord) {
  const Scenario scenario = JobInMode();
  CrashAtEachCall(Job(), scenario, Mode().name);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CrashMatrixTest,
    ::testing::Combine(::testing::ValuesIn(agent_scenario::kMatrixJobs),
                       ::testing::Range<std::size_t>(0, agent_scenario::kModeCount)),
    agent_scenario::JobUnderMode());

}  // namespace
}  // namespace crash_matrix
