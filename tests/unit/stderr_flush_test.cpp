// Standard error on a file or a pipe collects the agent's messages, and
// writes them out when a prompt waits for its key and before the program
// starts: a host reading the stream sees each prompt while the agent waits,
// and a log the program shares holds the agent's lines before the program's.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "agent_run.h"

namespace agent_test {
namespace {

constexpr const char* kBanner =
    "Korvane NT Agent\r\nVersion 1.0\r\n"
    "Runs one job for its host and reports the outcome.\r\n\r\n";

// Writes to standard error with their bytes, reads of standard input and the
// start of the program, in the order they happened.
std::vector<std::string> Timeline() {
  std::vector<std::string> events;
  const std::vector<std::string>& chunks = sim::StderrChunks();
  std::size_t chunk = 0;
  for (const sim::Call& call : sim::Calls()) {
    if (call.op == sim::Op::WriteFile && call.arg == "stderr") {
      events.push_back("err " + (chunk < chunks.size() ? chunks[chunk] : std::string("?")));
      ++chunk;
    } else if (call.op == sim::Op::ReadFile && call.arg == "stdin") {
      events.push_back("read stdin");
    } else if (call.op == sim::Op::CreateProcessA) {
      events.push_back("start " + call.arg);
    }
  }
  return events;
}

struct FlushCase {
  const char* name;
  Job job;
  std::vector<std::string> timeline;
};

void PrintTo(const FlushCase& c, std::ostream* out) {
  *out << c.name;
}

Job WithSignature(const char* sig) {
  Job job;
  job.sig = sig;
  return job;
}

const FlushCase kCases[] = {
    // The banner goes out in one write before the start, and nothing is
    // left for the exit.
    {"ProgramStarted", Job{}, {std::string("err ") + kBanner, "start .\\prog.exe"}},
    // The prompt of a rejected record is out before its key is read; the
    // line break after the key waits for the exit.
    {"RejectedRecordPrompt",
     WithSignature("!WDY"),
     {std::string("err ") + kBanner +
          "Korvane Agent error #517 : Incorrect Signature.\r\nPress return to terminate...",
      "read stdin", "err \r\n"}},
};

class StderrFlushTest : public AgentRunTest,
                        public ::testing::WithParamInterface<std::tuple<FlushCase, sim::Stream>> {};

TEST_P(StderrFlushTest, MessagesAreWrittenOutBeforeTheKeyAndBeforeTheStart) {
  const FlushCase& c = std::get<0>(GetParam());
  sim::SetStderr(sim::Output{std::get<1>(GetParam()), "", 0});
  sim::SetStdin(sim::Input{sim::Stream::Pipe, "\r\n", false, 0});
  sim::AddProgram("C:\\AGENT\\prog.exe", 0);
  RunJob(c.job);
  EXPECT_EQ(Timeline(), c.timeline);
}

INSTANTIATE_TEST_SUITE_P(Streams, StderrFlushTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(sim::Stream::File,
                                                              sim::Stream::Pipe)),
                         [](const ::testing::TestParamInfo<StderrFlushTest::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == sim::Stream::File ? "OnAFile"
                                                                                 : "OnAPipe");
                         });

}  // namespace
}  // namespace agent_test
