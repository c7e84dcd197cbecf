// Every seed (tests/fuzz/corpus) and every learned input (tests/fuzz/learned)
// run once against the simulated NT and checked as the fuzz target checks
// them, so the inputs a long fuzzing run found keep passing without clang.
// One case per input: --gtest_filter=*learned_0141* picks one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {"corpus", "learned"};

struct Input {
  std::string folder;
  fs::path path;
};

void PrintTo(const Input& input, std::ostream* out) {
  *out << input.path.string();
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (const char* folder : kFolders) {
    const fs::path dir = fs::path(NTAGENT_FUZZ_INPUTS) / folder;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) inputs.push_back(Input{folder, file});
  }
  return inputs;
}

std::string CaseName(const ::testing::TestParamInfo<Input>& info) {
  std::string name = info.param.folder + "_" + info.param.path.filename().string();
  for (char& c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  return name;
}

class ReplayTest : public ::testing::TestWithParam<Input> {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_P(ReplayTest, HoldsEveryRule) {
  std::ifstream file(GetParam().path, std::ios::binary);
  ASSERT_TRUE(file) << GetParam().path;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.size() > agent_scenario::kMaxScenarioBytes) GTEST_SKIP() << "longer than a scenario";
  const agent_scenario::Outcome outcome = agent_scenario::RunScenario(agent_scenario::Parse(text));
  std::ostringstream report;
  report << "exit code " << outcome.exitCode << "\n";
  for (const std::string& rule : outcome.broken) report << "BROKEN: " << rule << "\n";
  EXPECT_TRUE(outcome.broken.empty()) << report.str() << "calls:\n"
                                      << agent_scenario::DescribeCalls();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReplayTest, ::testing::ValuesIn(Inputs()), CaseName);

// An empty or missing folder would make the replay pass without replaying.
TEST(ReplayInputsTest, BothFoldersHoldInputs) {
  const std::vector<Input> inputs = Inputs();
  for (const char* folder : kFolders) {
    const auto count = std::count_if(inputs.begin(), inputs.end(), [folder](const Input& input) {
      return input.folder == folder;
    });
    EXPECT_GT(count, 0) << "no inputs in tests/fuzz/" << folder;
    std::cout << "[ replay ] tests/fuzz/" << folder << ": " << count << " inputs\n";
  }
}

}  // namespace
