// The console streams on their own: standard error in text mode, buffered or
// written through, and standard input read one character at a time.
#include "rt/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/debug.h"
#include "case_name.h"
#include "launch/inheritance.h"
#include "rt/error_number.h"
#include "rt/file_slots.h"
#include "sim.h"

namespace console_test {
namespace {

using unit_test::operator<<;

class ConsoleStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }

  // Takes the standard handles as the agent does at start.
  void Start() {
    // Slots are filled before the console starts, as at agent start; clearing the error number
    // leaves only what the test's own calls set.
    FillHandleSlots();
    rt::InitConsole();
    rt::SetErrorNumber(0);
  }

  // Counts every ReadFile the simulation saw, which in these tests is only standard input.
  static int StdinReads() { return static_cast<int>(sim::CallsOf({sim::Op::ReadFile}).size()); }

  static std::vector<int> ReadAll(std::size_t count) {
    std::vector<int> got;
    // Reads exactly `count` characters, end markers included, so the length of an expected row
    // decides how many reads go past the end.
    for (std::size_t i = 0; i < count; ++i) got.push_back(rt::ReadInputChar());
    return got;
  }
};

// Standard error of each kind, and the chunks the writes it gets come in.
struct StderrCase {
  const char* name;
  sim::Stream kind;
  std::vector<std::string> chunks;
};

class ConsoleStderrTest : public ConsoleStreamTest,
                          public ::testing::WithParamInterface<StderrCase> {};

// A console gets each message as its own chunk at once; a file or pipe gets nothing before
// FlushConsole. The blank line shows text mode: "\n\n" becomes "\r\n\r\n".
const StderrCase kBufferedCases[] = {
    {"console", sim::Stream::Console, {"one\r\n", "two 2\r\n\r\n"}},
    {"file", sim::Stream::File, {}},
    {"pipe", sim::Stream::Pipe, {}},
};

using ConsoleBufferingTest = ConsoleStderrTest;

TEST_P(ConsoleBufferingTest, ConsoleGetsEachMessageBufferedStreamsGetThemAtTheEnd) {
  sim::SetStderr(sim::Output{GetParam().kind, "", 0});
  Start();
  rt::PrintError("one\n");
  rt::PrintError("two %d\n\n", 2);
  EXPECT_EQ(sim::StderrChunks(), GetParam().chunks);
  rt::FlushConsole();
  EXPECT_EQ(sim::StderrText(), "one\r\ntwo 2\r\n\r\n");
  // Nothing is left to write a second time.
  std::size_t chunks = sim::StderrChunks().size();
  rt::FlushConsole();
  EXPECT_EQ(sim::StderrChunks().size(), chunks);
}

INSTANTIATE_TEST_SUITE_P(Stderr, ConsoleBufferingTest, ::testing::ValuesIn(kBufferedCases),
                         unit_test::CaseName());

TEST_F(ConsoleStreamTest, FullBufferIsWrittenAtItsSize) {
  sim::SetStderr(sim::Output{sim::Stream::File, "", 0});
  Start();
  const std::string block(1000, 'x');
  for (int i = 0; i < 4; ++i) rt::PrintError("%s", block.c_str());
  // 4095 bytes and the carriage return fill the buffer; the line feed waits.
  rt::PrintError("%s\n", std::string(95, 'y').c_str());
  // Only the full buffer has gone out before the flush: the carriage return and line feed of one
  // translated pair land in different chunks.
  ASSERT_EQ(sim::StderrChunks().size(), 1U);
  EXPECT_EQ(sim::StderrChunks()[0], std::string(4000, 'x') + std::string(95, 'y') + "\r");
  rt::FlushConsole();
  ASSERT_EQ(sim::StderrChunks().size(), 2U);
  EXPECT_EQ(sim::StderrChunks()[1], "\n");
}

// On a file or pipe the direct line goes out at once while "before" waits in the buffer, so it
// comes first and the buffered lines come together at the flush.
const StderrCase kDirectCases[] = {
    {"console", sim::Stream::Console, {"before\r\n", "direct\r\n", "after\r\n"}},
    {"file", sim::Stream::File, {"direct\r\n", "before\r\nafter\r\n"}},
    {"pipe", sim::Stream::Pipe, {"direct\r\n", "before\r\nafter\r\n"}},
};

using ConsoleDirectTest = ConsoleStderrTest;

TEST_P(ConsoleDirectTest, DirectLineBypassesTheBufferButNotTextMode) {
  sim::SetStderr(sim::Output{GetParam().kind, "", 0});
  Start();
  rt::PrintError("before\n");
  rt::WriteErrorDirect("direct\n");
  rt::PrintError("after\n");
  rt::FlushConsole();
  EXPECT_EQ(sim::StderrChunks(), GetParam().chunks);
}

INSTANTIATE_TEST_SUITE_P(Stderr, ConsoleDirectTest, ::testing::ValuesIn(kDirectCases),
                         unit_test::CaseName());

// Neither an invalid nor a null standard error handle may lead to any WriteFile, whether buffered,
// direct or flushed.
const StderrCase kNoStderrCases[] = {
    {"invalid handle", sim::Stream::Invalid, {}},
    {"null handle", sim::Stream::Null, {}},
};

using ConsoleNoStderrTest = ConsoleStderrTest;

TEST_P(ConsoleNoStderrTest, NoStandardErrorMeansNoWrites) {
  sim::SetStderr(sim::Output{GetParam().kind, "", 0});
  Start();
  rt::PrintError("lost\n");
  rt::WriteErrorDirect("lost too\n");
  rt::FlushConsole();
  EXPECT_EQ(sim::CallCount(sim::Op::WriteFile), 0);
}

INSTANTIATE_TEST_SUITE_P(Stderr, ConsoleNoStderrTest, ::testing::ValuesIn(kNoStderrCases),
                         unit_test::CaseName());

// What ReadInputChar returns once input has ended or cannot be read.
constexpr int kEnd = -1;

struct TextModeCase {
  const char* name;
  std::string input;
  std::vector<int> chars;
};

// A carriage return becomes part of a line feed only when the next byte is a line feed: in
// "\r\r\n" the first is kept and the pair reads as '\n'. Byte 0x1A ends input, and 0xFF comes back
// as 255, not negative.
const TextModeCase kTextModeCases[] = {
    {"carriage return and line feed read as one", "ab\r\nc", {'a', 'b', '\n', 'c', kEnd}},
    {"lone carriage return kept", "a\rb", {'a', '\r', 'b', kEnd}},
    {"carriage return at the end of input", "a\r", {'a', '\r', kEnd}},
    {"carriage return before an end-of-file character", "\r\x1A", {'\r', kEnd}},
    {"two carriage returns", "\r\r\n", {'\r', '\n', kEnd}},
    {"line feed alone", "\nx", {'\n', 'x', kEnd}},
    {"end-of-file character ends input for good",
     "a\x1A"
     "bc",
     {'a', kEnd, kEnd, kEnd}},
    {"other bytes as they are", "\t\xFF", {'\t', 0xFF, kEnd}},
};

class ConsoleTextModeTest : public ConsoleStreamTest,
                            public ::testing::WithParamInterface<TextModeCase> {};

TEST_P(ConsoleTextModeTest, InputIsReadInTextMode) {
  sim::SetStdin(sim::Input{sim::Stream::Pipe, GetParam().input, false, 0});
  Start();
  EXPECT_EQ(ReadAll(GetParam().chars.size()), GetParam().chars);
  // Text-mode translation and reaching the end set no error number.
  EXPECT_EQ(rt::ErrorNumber(), 0);
}

INSTANTIATE_TEST_SUITE_P(Input, ConsoleTextModeTest, ::testing::ValuesIn(kTextModeCases),
                         unit_test::CaseName());

// One read takes the first line; the 0x1A in it ends input, so the second line stays unread and
// the slot's flags gain 0x02 (0xC1 to 0xC3).
TEST_F(ConsoleStreamTest, EndOfFileCharacterStopsReadingAndMarksTheSlot) {
  sim::SetStdin(sim::Input{sim::Stream::Console, "a\x1A\r\nmore\r\n", true, 0});
  Start();
  EXPECT_EQ(rt::SlotAt(0).flags, 0xC1);
  EXPECT_EQ(ReadAll(4), (std::vector<int>{'a', -1, -1, -1}));
  EXPECT_EQ(StdinReads(), 1);
  EXPECT_EQ(sim::StdinRemaining(), "more\r\n");
  EXPECT_EQ(rt::SlotAt(0).flags, 0xC3);
}

// The first 4096-byte read ends on the carriage return and the second brings the line feed, yet
// the two still read as one '\n' at index 4095.
TEST_F(ConsoleStreamTest, LineSplitAcrossTwoReadsStillPairs) {
  sim::SetStdin(sim::Input{sim::Stream::Pipe, std::string(4095, 'y') + "\r\nz", false, 0});
  Start();
  std::vector<int> got = ReadAll(4098);
  EXPECT_EQ(got[4094], 'y');
  EXPECT_EQ(got[4095], '\n');
  EXPECT_EQ(got[4096], 'z');
  EXPECT_EQ(got[4097], -1);
  EXPECT_EQ(StdinReads(), 3);  // 4096 bytes, 2 bytes, end of input
}

// WaitForKey prompts on standard error and takes one character: "abc\r\n" serves four prompts from
// one read, and only the fifth reads again.
TEST_F(ConsoleStreamTest, OneTypedLineFeedsSeveralPrompts) {
  sim::SetStdin(sim::Input{sim::Stream::Console, "abc\r\nd\r\n", true, 0});
  Start();
  // Three characters and Enter: four prompts, one read.
  for (int i = 0; i < 4; ++i) WaitForKey();
  EXPECT_EQ(StdinReads(), 1);
  EXPECT_EQ(sim::StdinRemaining(), "d\r\n");
  WaitForKey();
  EXPECT_EQ(StdinReads(), 2);
  EXPECT_EQ(sim::StderrChunks(), std::vector<std::string>(5, "press enter...\r\n"));
}

struct UnreadableCase {
  const char* name;
  sim::Input input;
  int errorNumber;  // the error number was 2 before the read
};

// End of input and a pipe whose writer closed leave the preset error number 2 as it was; failed
// reads and a missing or null handle set 9, the bad file descriptor number.
const UnreadableCase kUnreadableCases[] = {
    {"end of input", {sim::Stream::Console, "", true, 0}, 2},
    {"pipe whose writer closed", {sim::Stream::Pipe, "", false, nt::kErrorBrokenPipe}, 2},
    {"read fails", {sim::Stream::Console, "", true, nt::kErrorInvalidHandle}, 9},
    {"read denied", {sim::Stream::File, "", false, nt::kErrorAccessDenied}, 9},
    {"no standard input", {sim::Stream::Invalid, "", false, 0}, 9},
    {"null standard input", {sim::Stream::Null, "", false, 0}, 9},
};

class ConsoleUnreadableTest : public ConsoleStreamTest,
                              public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ConsoleUnreadableTest, InputThatCannotBeReadLeavesBadFileDescriptor) {
  sim::SetStdin(GetParam().input);
  Start();
  rt::SetErrorNumber(2);
  EXPECT_EQ(rt::ReadInputChar(), -1);
  EXPECT_EQ(rt::ErrorNumber(), GetParam().errorNumber);
}

INSTANTIATE_TEST_SUITE_P(Input, ConsoleUnreadableTest, ::testing::ValuesIn(kUnreadableCases),
                         unit_test::CaseName());

}  // namespace
}  // namespace console_test
