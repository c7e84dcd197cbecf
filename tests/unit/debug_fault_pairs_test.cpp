// Debug mode's explanation when two faults meet on the record file, or a
// record fault follows another failure: the failure that decided the outcome
// is the one explained, and neither a failing close after it nor a failure
// before it adds an "OS Error" line or changes the detail.
#include <string>
#include <vector>

#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A fault on the record file: the `onRecord`th call of `op` that names the
// record (the load opens, reads and closes it once; store k then writes it the
// kth time and closes it the (k+1)th time). accepted >= 0: a short write.
struct RecordFault {
  sim::Op op;
  int onRecord;
  nt::u32 error;
  int accepted = -1;
};

// The call number of `op`, counted over all its calls, of the fault's call in
// the run just finished.
int CallNumber(const RecordFault& fault) {
  int number = 0;
  int seen = 0;
  for (const sim::Call& call : sim::CallsOf({fault.op})) {
    ++number;
    if (call.arg == kRecordPath && ++seen == fault.onRecord) return number;
  }
  ADD_FAILURE() << "no call " << fault.onRecord << " of " << fault.op << " on the record";
  return 1;
}

class DebugFaultPairTest : public AgentRunTest {
 protected:
  void Prepare(const std::string& record, sim::Stream stdinKind) {
    SetUp();
    sim::AddProgram("C:\\AGENT\\prog.exe", 3);
    sim::SetStdin(sim::Input{stdinKind, "\n\n\n\n", false, 0});
    sim::SetCommandLine(std::string("ntagent.exe ") + kRecordPath + " 1");
    sim::AddFile(kRecordPath, record);
    CreateFlag();
  }
};

const std::string kWhole = RecordBytes(Job{});
const std::string kShortRecord = kWhole.substr(0, kWhole.size() - 1);
const std::string kDenied = "OS Error: Permission denied\r\n";
const std::string kNoSpace = "OS Error: No space left on device\r\n";

struct FaultPairCase {
  const char* name;
  std::string record;
  std::vector<RecordFault> faults;
  std::string tail;
  // Invalid: every "press enter" read fails and leaves its own error number.
  sim::Stream stdinKind = sim::Stream::Pipe;
};

const FaultPairCase kFaultPairCases[] = {
    {"load: short record, close fails",
     kShortRecord,
     {{sim::Op::CloseHandle, 1, nt::kErrorDiskFull}},
     "Agent Error : #201,0\r\npress enter...\r\n"},
    {"load: read denied, close fails",
     kWhole,
     {{sim::Op::ReadFile, 1, nt::kErrorAccessDenied},
      {sim::Op::CloseHandle, 1, nt::kErrorDiskFull}},
     kDenied + "Agent Error : #201,D\r\npress enter...\r\n"},
    {"started marker: write and close fail",
     kWhole,
     {{sim::Op::WriteFile, 1, nt::kErrorDiskFull},
      {sim::Op::CloseHandle, 2, nt::kErrorAccessDenied}},
     kNoSpace + "Agent Error : #201,1C\r\npress enter...\r\n"},
    {"outcome: write and close fail",
     kWhole,
     {{sim::Op::WriteFile, 2, nt::kErrorDiskFull},
      {sim::Op::CloseHandle, 3, nt::kErrorAccessDenied}},
     kNoSpace + "Agent Error : #201,1C\r\npress enter...\r\n"},
    {"outcome: end of file not set, close fails",
     kWhole,
     {{sim::Op::SetEndOfFile, 2, nt::kErrorAccessDenied},
      {sim::Op::CloseHandle, 3, nt::kErrorDiskFull}},
     kDenied + "Agent Error : #201,D\r\npress enter...\r\n"},
    {"outcome: write takes part, close fails",
     kWhole,
     {{sim::Op::WriteFile, 2, 0, 100}, {sim::Op::CloseHandle, 3, nt::kErrorAccessDenied}},
     "Agent Error : #201,0\r\npress enter...\r\n"},
    // A short write sets no error number: the one of the failed read before
    // it must not be reported as the store's.
    {"outcome: write takes part after standard input failed",
     kWhole,
     {{sim::Op::WriteFile, 2, 0, 100}},
     "Agent Error : #201,0\r\npress enter...\r\n",
     sim::Stream::Invalid},
};

class DebugFaultPairCaseTest : public DebugFaultPairTest,
                               public ::testing::WithParamInterface<FaultPairCase> {};

TEST_P(DebugFaultPairCaseTest, TheDecidingFailureIsExplainedNotTheCloseAfterIt) {
  const FaultPairCase& c = GetParam();
  // A clean run of the same job shows which calls the faults must hit.
  Prepare(c.record, c.stdinKind);
  (void)RunAgentProcess();
  std::vector<int> numbers;
  for (const RecordFault& fault : c.faults) numbers.push_back(CallNumber(fault));
  Prepare(c.record, c.stdinKind);
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    const RecordFault& fault = c.faults[i];
    if (fault.accepted >= 0) {
      sim::ShortWrite(numbers[i], static_cast<nt::u32>(fault.accepted));
    } else {
      sim::FailCall(fault.op, numbers[i], fault.error);
    }
  }
  EXPECT_EQ(RunAgentProcess(), 513U);
  const std::string& text = sim::StderrText();
  EXPECT_TRUE(EndsWith(text, c.tail)) << text;
  EXPECT_EQ(Occurrences(text, "OS Error"), Occurrences(c.tail, "OS Error")) << text;
  EXPECT_EQ(Occurrences(text, "Agent Error"), 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Faults, DebugFaultPairCaseTest, ::testing::ValuesIn(kFaultPairCases),
                         unit_test::CaseName());

}  // namespace
}  // namespace agent_test
