// The GoogleTest fixture the call-by-call matrices share: a case is one job
// of kMatrixJobs under one platform mode, named by both (for instance
// DebugUnderLegacyDeleteMsvcrt), and leaves the machine in its default mode.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <tuple>

#include "scenario/jobs.h"

namespace agent_scenario {

inline constexpr std::size_t kModeCount = std::size(kPlatformModes);

class MatrixTest : public ::testing::TestWithParam<std::tuple<MatrixJob, std::size_t>> {
 protected:
  void TearDown() override {
    sim::Reset();
    UseDefaultMode();
  }

  static const MatrixJob& Job() { return std::get<0>(GetParam()); }
  static const PlatformMode& Mode() { return kPlatformModes[std::get<1>(GetParam())]; }
  // Puts the machine in the case's mode; the job as a scenario.
  static Scenario JobInMode() {
    UseMode(Mode());
    return MatrixScenario(Job());
  }
};

// A case's name: the job's id, "Under", the mode's id.
struct JobUnderMode {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& row) const {
    return std::string(std::get<0>(row.param).id) + "Under" +
           kPlatformModes[std::get<1>(row.param)].id;
  }
};

}  // namespace agent_scenario
