// The agent on 64-bit Windows, the 32-bit one under WoW64 and ntagent64.exe
// natively: the file-slot block each child gets in the layout its own runtime
// reads, a 64-bit parent's block, and the system folders and interpreter each
// agent reaches. Cases named Wow64* run only in the 64-bit prefix.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(PrefixTest, RunsOnTheWindowsWidthItWasSetUpFor) {
  ASSERT_NE(ExpectedWidth(), 0) << "NTAGENT_E2E_WIDTH is not set";
  EXPECT_EQ(WindowsWidth(), ExpectedWidth());
}

// "flag,handle,type" of one slot of the block as the probe decoded it.
std::vector<std::string> SlotFields(const ProbeReport& report, int i) {
  std::vector<std::string> fields;
  const std::string text = report.Get("slot" + std::to_string(i));
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

constexpr const char* kLine = "line through slot 1";

struct StreamCase {
  const char* name;
  Input input;
  bool outputPipe;
  ErrorOutput errorOutput;
  const char* flags[3];  // the standard slots' flag bytes, as hex
};

class Wow64ChildTest : public JobTest, public ::testing::WithParamInterface<StreamCase> {};

// The case the 64-bit runtime gets wrong with a 4-byte block: a pipe slot is
// taken unchecked, so a misread handle sends its output elsewhere.
TEST_P(Wow64ChildTest, SixtyFourBitChildGetsWideBlockWithTheAgentsHandles) {
  const StreamCase& c = GetParam();
  JobRecord record = ProbeRecord();
  host::SetField(record.szExecProg, Paths().probe64);
  WriteJob(record);
  RunOptions options;
  options.input = c.input;
  options.outputPipe = c.outputPipe;
  options.errorOutput = c.errorOutput;
  options.environment = {std::string("NTPROBE_LINE=") + kLine};
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  const ProbeReport& probe = run.probes[0];
  EXPECT_EQ(probe.Get("width"), "64");
  EXPECT_EQ(probe.Get("cbReserved2"), "31");
  EXPECT_EQ(probe.Get("block_layout"), "64") << Describe(run.probes);
  ASSERT_EQ(probe.Get("block_slots"), "3") << Describe(run.probes);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const std::vector<std::string> slot = SlotFields(probe, i);
    ASSERT_EQ(slot.size(), 3U);
    EXPECT_EQ(slot[0], c.flags[i]);
    // The described handle is the one the program really has, and its
    // runtime takes it from the block.
    EXPECT_EQ(slot[1], probe.Get("stdhandle" + std::to_string(i)));
    EXPECT_EQ(probe.Get("crt" + std::to_string(i)), slot[1] + ",block");
  }
  EXPECT_NE(run.stdoutText.find(std::string(kLine) + "\r\n"), std::string::npos)
      << "standard output: [" << run.stdoutText << "]";
  EXPECT_EQ(run.stderrText.find(kLine), std::string::npos)
      << "standard error: [" << run.stderrText << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Wow64, Wow64ChildTest,
    ::testing::Values(
        StreamCase{"InputPipeOutputFileErrorFile",
                   Input::kClosedPipe,
                   false,
                   ErrorOutput::kFile,
                   {"89", "81", "81"}},
        StreamCase{"InputNulOutputPipeErrorFile",
                   Input::kNul,
                   true,
                   ErrorOutput::kFile,
                   {"c1", "89", "81"}},
        StreamCase{"InputFileOutputFileErrorPipe",
                   Input::kFile,
                   false,
                   ErrorOutput::kPipe,
                   {"81", "81", "89"}},
        StreamCase{"AllPipes", Input::kClosedPipe, true, ErrorOutput::kPipe, {"89", "89", "89"}}),
    CaseName());

using Wow64NarrowTest = JobTest;

TEST_F(Wow64NarrowTest, ThirtyTwoBitChildKeepsTheNarrowBlock) {
  WriteJob(ProbeRecord());
  RunOptions options;
  options.input = Input::kClosedPipe;
  options.outputPipe = true;
  options.environment = {std::string("NTPROBE_LINE=") + kLine};
  const RunResult run = Run(options);
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  const ProbeReport& probe = run.probes[0];
  EXPECT_EQ(probe.Get("width"), "32");
  EXPECT_EQ(probe.Get("cbReserved2"), "19");
  EXPECT_FALSE(probe.Has("block_layout"));
  EXPECT_EQ(probe.Get("block_slots"), "3");
  EXPECT_EQ(probe.Get("crt1"), probe.Get("stdhandle1") + ",block");
  EXPECT_NE(run.stdoutText.find(kLine), std::string::npos) << run.stdoutText;
}

// A 64-bit host passes its block with 8-byte handles. Slots 1 and 3 are
// closed in it: the agent asks the platform for its standard output and
// passes slot 3 on closed.
struct ParentCase {
  const char* name;
  bool wideChild;
  const char* cbReserved2;
  const char* closedHandle;
};

class Wow64ParentTest : public JobTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(Wow64ParentTest, WideBlockFromTheHostIsReadAndPassedOnInTheChildsLayout) {
  const ParentCase& c = GetParam();
  JobRecord record = ProbeRecord();
  if (c.wideChild) host::SetField(record.szExecProg, Paths().probe64);
  WriteJob(record);
  RunOptions options;
  options.throughParent = true;
  options.parentOptions = {
      "--wide", "--slots",
      "0x01:stdin,0x00:closed,0x01:stderr,0x00:closed,0x01:file:" + folder_ + "slot4.txt"};
  const RunResult run = Run(options);
  EXPECT_EQ(run.outcome.agentExitCode, 0U);
  // The agent's messages reach its real standard error, nothing else.
  std::string rest;
  EXPECT_TRUE(SplitBanner(run.stderrText, &rest)) << "standard error: [" << run.stderrText << "]";
  EXPECT_EQ(run.stdoutText, "");
  ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
  const ProbeReport& probe = run.probes[0];
  EXPECT_EQ(probe.Get("cbReserved2"), c.cbReserved2);
  ASSERT_EQ(probe.Get("block_slots"), "5") << Describe(run.probes);
  const char* flags[5] = {"81", "81", "81", "0", "1"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const std::vector<std::string> slot = SlotFields(probe, i);
    ASSERT_EQ(slot.size(), 3U);
    EXPECT_EQ(slot[0], flags[i]);
    if (i < 3) {
      EXPECT_EQ(slot[1], probe.Get("stdhandle" + std::to_string(i)));
    }
  }
  EXPECT_EQ(SlotFields(probe, 3)[1], c.closedHandle);
  EXPECT_EQ(SlotFields(probe, 4)[2], "1") << "the host's file reaches the program open";
}

INSTANTIATE_TEST_SUITE_P(Wow64, Wow64ParentTest,
                         ::testing::Values(ParentCase{"ThirtyTwoBitChild", false, "29", "ffffffff"},
                                           ParentCase{"SixtyFourBitChild", true, "49",
                                                      "ffffffffffffffff"}),
                         CaseName());

// For the 32-bit agent C:\Windows\System32 is the 32-bit system folder and
// Sysnative names the 64-bit one; for the 64-bit agent System32 is the 64-bit
// folder, and Sysnative does not exist.
class Wow64SystemFolderTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // Named for this process: the runs of both agents share the prefix.
    name_ = "ntagent_probe64only_" + std::to_string(GetCurrentProcessId());
    // This test program is 32-bit: Sysnative is the 64-bit folder for it.
    native_ = "C:\\windows\\sysnative\\" + name_ + ".exe";
    ASSERT_TRUE(CopyFileA(Paths().probe64.c_str(), native_.c_str(), FALSE))
        << "cannot copy the 64-bit probe to " << native_ << ": error " << GetLastError();
  }
  void TearDown() override {
    DeleteFileA(native_.c_str());
    JobTest::TearDown();
  }
  std::string name_;
  std::string native_;
};

TEST_F(Wow64SystemFolderTest, ProgramOnlyInThe64BitFolderRunsByTheAgentsNameForThatFolder) {
  struct Case {
    const char* folder;
    bool byPath;  // else by name, with PATH the folder
  };
  const Case cases[] = {
      {"C:\\windows\\system32", true},
      {"C:\\windows\\system32", false},
      {"C:\\windows\\sysnative", true},
      {"C:\\windows\\sysnative", false},
  };
  const std::string nativeFolder =
      AgentWidth() == 64 ? "C:\\windows\\system32" : "C:\\windows\\sysnative";
  for (const Case& c : cases) {
    const std::string program = c.byPath ? std::string(c.folder) + "\\" + name_ + ".exe" : name_;
    SCOPED_TRACE(program + (c.byPath ? "" : std::string(" with PATH=") + c.folder));
    DeleteFileA(probeOut_.c_str());
    JobRecord record = ProbeRecord();
    host::SetField(record.szExecProg, program);
    WriteJob(record);
    RunOptions options;
    if (!c.byPath) options.environment = {std::string("PATH=") + c.folder};
    probeExit_ = "7";
    const RunResult run = Run(options);
    if (c.folder == nativeFolder) {
      EXPECT_EQ(run.outcome.agentExitCode, 0U);
      EXPECT_EQ(run.outcome.record.lErrorCode, 0);
      EXPECT_EQ(run.outcome.record.lExitCode, 7);
      ASSERT_EQ(run.probes.size(), 1U) << Describe(run.probes);
      EXPECT_EQ(run.probes[0].Get("width"), "64");
    } else {
      EXPECT_EQ(run.outcome.agentExitCode, 1U);
      EXPECT_EQ(run.outcome.record.lErrorCode, 0x01010001);
      EXPECT_TRUE(run.probes.empty()) << Describe(run.probes);
    }
  }
}

// The interpreter a job reaches, by its width: the system tells each
// process its own processor architecture, AMD64 for a 64-bit one.
using Wow64InterpreterTest = JobTest;

TEST_F(Wow64InterpreterTest, ShellModeRunsTheAgentsOwnWidthAndSysnativeThe64BitOne) {
  constexpr const char* kWidth = "\"%PROCESSOR_ARCHITECTURE%\"==\"AMD64\" (exit 64) else exit 32";
  struct Case {
    const char* program;  // nullptr: shell mode, COMSPEC's interpreter
    int width;            // 0: the agent's own; -1: not found
  };
  const int sysnative = AgentWidth() == 64 ? -1 : 64;
  const Case cases[] = {
      {nullptr, 0},
      {"C:\\windows\\system32\\cmd.exe", 0},
      {"C:\\windows\\sysnative\\cmd.exe", sysnative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program == nullptr ? "shell mode" : c.program);
    JobRecord record = ProbeRecord();
    if (c.program == nullptr) {
      host::SetField(record.szExecProg, "if");
      host::SetField(record.szArgs, kWidth);
      record.bUseShell = 1;
    } else {
      host::SetField(record.szExecProg, c.program);
      host::SetField(record.szArgs, std::string("/c if ") + kWidth);
    }
    WriteJob(record);
    const RunResult run = Run();
    if (c.width < 0) {
      EXPECT_EQ(run.outcome.agentExitCode, 1U);
      EXPECT_EQ(run.outcome.record.lErrorCode, 0x01010001);
      continue;
    }
    EXPECT_EQ(run.outcome.agentExitCode, 0U);
    EXPECT_EQ(run.outcome.record.lErrorCode, 0);
    EXPECT_EQ(run.outcome.record.lExitCode, c.width == 0 ? AgentWidth() : c.width);
  }
}

}  // namespace
}  // namespace e2e
