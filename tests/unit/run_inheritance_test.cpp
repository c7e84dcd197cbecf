// Whole runs: the handle-inheritance block the started program receives, as
// built from the agent's standard handles and the block its own parent gave.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent_run.h"
#include "case_name.h"
#include "image_head.h"
#include "rt/error_number.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

// Handle value the test blocks give a closed slot, always paired with flag byte 00; in the wide
// layout its high half is also ffffffff because the sign bit is set.
constexpr std::uint32_t kClosed = 0xFFFFFFFFU;

// Encodes low byte first, as the blocks store numbers; 0x204 becomes the bytes 04 02 00 00.
std::string U32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Inverse of U32; the caller must keep at + 4 within the string. Each byte goes through unsigned
// char so a byte of 0x80 or more adds only its own 8 bits instead of a sign-extended value.
std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// One slot of a block: the flag byte and the 32-bit handle that go to the flag and handle arrays.
struct Slot {
  std::uint8_t flags;
  std::uint32_t handle;
};

// A block in the layout a 64-bit parent passes: count, flag bytes, 8-byte
// handles, each a 32-bit value sign-extended.
std::string WideBlock(const std::vector<Slot>& slots) {
  std::string bytes = U32(static_cast<std::uint32_t>(slots.size()));
  for (const Slot& slot : slots) bytes += static_cast<char>(slot.flags);
  // The high half copies bit 31 of the handle, so 0x10 is stored as 10 00 00 00 00 00 00 00 and
  // 0x80000010 as 10 00 00 80 ff ff ff ff.
  for (const Slot& slot : slots)
    bytes += U32(slot.handle) + U32((slot.handle & 0x80000000U) != 0 ? 0xFFFFFFFFU : 0U);
  return bytes;
}

// The first bytes of an image whose PE headers are at `peAt` (image_head.h).
std::string Image(std::uint16_t magic, std::uint32_t peAt = 0x80) {
  return sim::ImageHead(magic, peAt, peAt + 0x200);
}
using sim::kMagicPe32;
using sim::kMagicPe32Plus;

// A block in the layout a parent passes: count, flag bytes, handles.
std::string Block(const std::vector<Slot>& slots, std::uint32_t count) {
  // The explicit count can differ from the slots written, which lets cases build blocks whose
  // count does not fit their length; three slots with count 5 give 19 bytes where 5 slots need 29.
  std::string bytes = U32(count);
  for (const Slot& slot : slots) bytes += static_cast<char>(slot.flags);
  for (const Slot& slot : slots) bytes += U32(slot.handle);
  return bytes;
}
// The block is 4 + 5n bytes long, so three slots give the 19 bytes expected as cbReserved2.
std::string Block(const std::vector<Slot>& slots) {
  return Block(slots, static_cast<std::uint32_t>(slots.size()));
}

// "N: flag/handle ..." in hex for a block with 4-byte handles, "N wide:
// flag/handle ..." for one with 8-byte handles, or what is wrong with the bytes.
std::string Describe(const std::string& block) {
  // Anything under 4 bytes cannot hold the count.
  if (block.size() < 4) return "short block of " + std::to_string(block.size()) + " bytes";
  std::uint32_t count = ReadU32(block, 0);
  // A block counts as wide only when its length is exactly 4 + 9n for its own count n; count 3
  // with 31 bytes is wide. Count 0 never is, so a bare 4-byte count falls through to the narrow
  // check and prints "0:". The count is widened to size_t before the multiply, so on a 64-bit
  // size_t a count of all ones gives a huge length and not a wrapped one.
  const bool wide = count != 0 && block.size() == 4 + 9 * static_cast<std::size_t>(count);
  // Any other length is reported with its size and count, so a failed comparison shows what the
  // bytes held.
  if (!wide && block.size() != 4 + 5 * static_cast<std::size_t>(count))
    return "block of " + std::to_string(block.size()) + " bytes with N=" + std::to_string(count);
  std::string text = std::to_string(count) + (wide ? " wide:" : ":");
  char item[48];
  for (std::uint32_t i = 0; i < count; ++i) {
    // The n flag bytes sit at 4..4+n-1 and the handles follow; in a narrow block with n = 5, slot
    // 4's handle is at 4 + 5 + 16 = 25, the last four bytes.
    const std::size_t at = 4 + count + (wide ? 8 : 4) * i;
    // Flag as two hex digits, handle unpadded: flag 0xc1 and handle 7 print as " c1/7".
    std::snprintf(item, sizeof item, " %02x/%x", static_cast<unsigned char>(block[4 + i]),
                  ReadU32(block, at));
    text += item;
    // Wide slots append the high half after an apostrophe, "'0" or "'ffffffff".
    if (wide) {
      std::snprintf(item, sizeof item, "'%x", ReadU32(block, at + 4));
      text += item;
    }
  }
  return text;
}
// Lets expectations be written as slot lists by building the narrow block first.
std::string Describe(const std::vector<Slot>& slots) {
  return Describe(Block(slots));
}

// The block the first started program received.
std::string ChildBlock() {
  // Only the first launch is examined; RunOk makes sure there is exactly one.
  const std::vector<sim::Launch>& launches = sim::Launches();
  if (launches.empty()) return "no program started";
  const sim::Launch& launch = launches[0];
  // Printing cbReserved2 here lets a test check that a missing block also comes with length 0.
  if (!launch.reserved2) return "no block, cbReserved2 " + std::to_string(launch.cbReserved2);
  // The stored bytes and the declared length must agree before the bytes are described.
  if (launch.reserved2->size() != launch.cbReserved2) return "length mismatch";
  return Describe(*launch.reserved2);
}

// Each test gets prog.exe registered with 3 as the program's result, which RunOk checks as the
// stored exit code.
class InheritanceTest : public AgentRunTest {
 protected:
  void SetUp() override {
    AgentRunTest::SetUp();
    sim::AddProgram("C:\\AGENT\\prog.exe", 3);
  }

  // Runs an ordinary job that must succeed.
  void RunOk() {
    // The launch count is asserted last so that ChildBlock and Launches()[0] in the test body
    // refer to a real launch.
    EXPECT_EQ(RunJob(Job{}), 0U);
    EXPECT_EQ(+StoredRecord()->lExitCode, 3);
    ASSERT_EQ(sim::Launches().size(), 1U);
  }
};

using sim::Stream;

// The three kinds of stream the agent holds as its standard handles, with the block and
// cbReserved2 length the child must get.
struct StandardHandlesDescribeTheFirstSlotsCase {
  const char* name;
  Stream in, out, err;
  std::string expected;
  nt::u16 length;
};

// As the rows show, a console becomes c1, a pipe 89 and a file 81 in the child, while Invalid and
// Null become 00/ffffffff. Closed slots after the last open one are dropped, so "only output" has
// two slots and 4 + 5·2 = 14 bytes, and no valid handle leaves a bare count of 4 bytes.
const StandardHandlesDescribeTheFirstSlotsCase kStandardHandlesDescribeTheFirstSlotsCases[] = {
    {"all console", Stream::Console, Stream::Console, Stream::Console, "3: c1/3 c1/7 c1/b", 19},
    {"input a pipe, error a file", Stream::Pipe, Stream::Console, Stream::File, "3: 89/3 c1/7 81/b",
     19},
    {"input a file, output a pipe", Stream::File, Stream::Pipe, Stream::Console,
     "3: 81/3 89/7 c1/b", 19},
    {"no valid standard handle", Stream::Invalid, Stream::Null, Stream::Invalid, "0:", 4},
    {"only output", Stream::Null, Stream::Console, Stream::Invalid, "2: 00/ffffffff c1/7", 14},
    {"only error", Stream::Invalid, Stream::Invalid, Stream::Pipe,
     "3: 00/ffffffff 00/ffffffff 89/b", 19},
};

class StandardHandlesDescribeTheFirstSlotsTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<StandardHandlesDescribeTheFirstSlotsCase> {};

TEST_P(StandardHandlesDescribeTheFirstSlotsTest, StandardHandlesDescribeTheFirstSlots) {
  const StandardHandlesDescribeTheFirstSlotsCase& c = GetParam();
  sim::SetStdin(sim::Input{c.in, "", false, 0});
  sim::SetStdout(sim::Output{c.out, "", 0});
  sim::SetStderr(sim::Output{c.err, "", 0});
  RunOk();
  EXPECT_EQ(ChildBlock(), c.expected);
  // The length is checked apart from the text because ChildBlock only says "length mismatch" when
  // the two differ.
  EXPECT_EQ(sim::Launches()[0].cbReserved2, c.length);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardHandlesDescribeTheFirstSlotsTest,
                         ::testing::ValuesIn(kStandardHandlesDescribeTheFirstSlotsCases),
                         unit_test::CaseName());

TEST_F(InheritanceTest, UnknownFileTypeIsOpenInTextModeOnly) {
  // Per the expected block, the second GetFileType call is standard output's; when it fails, slot
  // 1 is still passed open and in text mode, 81, but not as c1.
  sim::FailCall(sim::Op::GetFileType, 2, nt::kErrorInvalidHandle);
  RunOk();
  EXPECT_EQ(ChildBlock(), "3: c1/3 81/7 c1/b");
}

// Slots 0 to 2 are always open; an open slot i gets flag 01 and handle 0x1000 + i, and a closed
// one gets 00 and kClosed.
std::vector<Slot> ManySlots(std::uint32_t count, const std::function<bool(std::uint32_t)>& open) {
  std::vector<Slot> slots;
  for (std::uint32_t i = 0; i < count; ++i) {
    bool isOpen = i < 3 || open(i);
    slots.push_back(
        Slot{static_cast<std::uint8_t>(isOpen ? 0x01 : 0x00), isOpen ? 0x1000 + i : kClosed});
  }
  return slots;
}

// What the child sees of `parent`: the first 64 slots, the standard ones in
// text mode, cut after the highest open one.
std::string Passed(std::vector<Slot> parent) {
  // Only 64 slots reach the child.
  if (parent.size() > 64) parent.resize(64);
  // The standard slots gain 0x80, so 01 becomes 81; slots past the first three keep their flags.
  for (std::size_t i = 0; i < 3 && i < parent.size(); ++i) parent[i].flags |= 0x80;
  while (!parent.empty() && parent.back().flags == 0) parent.pop_back();
  return Describe(parent);
}

// All 70 open but slot 10: the child gets 64 slots with slot 10 closed among them.
const std::vector<Slot> seventy = ManySlots(70, [](std::uint32_t i) { return i != 10; });
// Only slots 0 to 2 and 64 to 69 open: after the cut at 64, slots 3 to 63 are all closed and
// trailing, so three slots remain.
const std::vector<Slot> onlyBeyond = ManySlots(70, [](std::uint32_t i) { return i >= 64; });
// Every slot the agent can use is taken but the first after the standard ones.
const std::vector<Slot> onlyThirdFree = ManySlots(64, [](std::uint32_t i) { return i != 3; });

struct ParentBlockReachesTheChildCase {
  const char* name;
  std::string block;
  std::string expected;
};

// The child sees the parent's slots with 0x80 added to the first three. A standard slot that is
// closed or missing in the parent's block is filled from the agent's own handle, as c1/7 in the
// second row and c1/b in the padded one, whose count of 2 makes the trailing bytes no slot. In the
// last row the record file is opened in slot 3, yet the child sees that slot closed as in the
// parent's block.
const ParentBlockReachesTheChildCase kParentBlockReachesTheChildCases[] = {
    {"five slots", Block({{0x01, 0x10}, {0x09, 0x14}, {0x41, 0x18}, {0x01, 0x200}, {0x21, 0x204}}),
     "5: 81/10 89/14 c1/18 01/200 21/204"},
    {"a standard slot closed in the block is asked of the platform",
     Block({{0x01, 0x10}, {0x00, kClosed}, {0x41, 0x18}, {0x01, 0x200}, {0x21, 0x204}}),
     "5: 81/10 c1/7 c1/18 01/200 21/204"},
    {"closed slots below the highest open one",
     Block({{0x01, 0x10},
            {0x41, 0x14},
            {0x41, 0x18},
            {0x00, kClosed},
            {0x00, kClosed},
            {0x09, 0x300}}),
     "6: 81/10 c1/14 c1/18 00/ffffffff 00/ffffffff 09/300"},
    {"closed slots after the highest open one are left out",
     Block({{0x01, 0x10},
            {0x41, 0x14},
            {0x41, 0x18},
            {0x01, 0x200},
            {0x00, kClosed},
            {0x00, kClosed}}),
     "4: 81/10 c1/14 c1/18 01/200"},
    {"a block longer than its slots need", Block({{0x01, 0x10}, {0x41, 0x14}}, 2) + "pad",
     "3: 81/10 c1/14 c1/b"},
    {"more than 64 slots", Block(seventy), Passed(seventy)},
    {"open slots beyond 64 are dropped", Block(onlyBeyond), "3: 81/1000 81/1001 81/1002"},
    {"only slot 3 free: the record is opened there", Block(onlyThirdFree), Passed(onlyThirdFree)},
};

class ParentBlockReachesTheChildTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<ParentBlockReachesTheChildCase> {};

TEST_P(ParentBlockReachesTheChildTest, ParentBlockReachesTheChild) {
  const ParentBlockReachesTheChildCase& c = GetParam();
  // The block given as the agent's own startup block, the one its parent passed.
  sim::SetStartupBlock(c.block);
  RunOk();
  EXPECT_EQ(ChildBlock(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentBlockReachesTheChildTest,
                         ::testing::ValuesIn(kParentBlockReachesTheChildCases),
                         unit_test::CaseName());

// arrange shapes the program file and its faults before the run; length is the expected
// cbReserved2.
struct EachChildGetsTheBlockInItsOwnLayoutCase {
  const char* name;
  std::function<void()> arrange;
  std::string expected;
  nt::u16 length;
};

// Only a readable 64-bit image yields the wide layout, 31 = 4 + 9·3 bytes. Every file that is cut,
// mis-signed, not an image or unreadable falls back to the narrow 19-byte layout, and the run
// still succeeds.
const EachChildGetsTheBlockInItsOwnLayoutCase kEachChildGetsTheBlockInItsOwnLayoutCases[] = {
    {"a 64-bit image", [] { sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus)); },
     "3 wide: c1/3'0 c1/7'0 c1/b'0", 31},
    {"a 64-bit image whose headers lie beyond the first read",
     [] { sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus, 0x1F0)); },
     "3 wide: c1/3'0 c1/7'0 c1/b'0", 31},
    {"a 64-bit image with a closed slot below an open one",
     [] {
       sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus));
       // Slot 0 closed below open slots: in the wide layout the closed handle carries the high
       // half ffffffff.
       sim::SetStdin(sim::Input{sim::Stream::Invalid, "", false, 0});
     },
     "3 wide: 00/ffffffff'ffffffff c1/7'0 c1/b'0", 31},
    {"a 32-bit image", [] { sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32)); },
     "3: c1/3 c1/7 c1/b", 19},
    {"headers cut short",
     [] { sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus).substr(0, 0x80 + 25)); },
     "3: c1/3 c1/7 c1/b", 19},
    {"headers pointed at past the end",
     [] {
       // The headers' offset of 0x10000 lies far past the 600 bytes kept.
       sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus, 0x10000).substr(0, 600));
     },
     "3: c1/3 c1/7 c1/b", 19},
    {"no MZ signature",
     [] {
       std::string bytes = Image(kMagicPe32Plus);
       // Breaks the first signature byte at offset 0.
       bytes[0] = 'Z';
       sim::SetFileBytes("C:\\AGENT\\prog.exe", bytes);
     },
     "3: c1/3 c1/7 c1/b", 19},
    {"no PE signature",
     [] {
       std::string bytes = Image(kMagicPe32Plus);
       // Offset 0x81 lies inside the signature at the default headers' offset of 0x80.
       bytes[0x81] = 'X';
       sim::SetFileBytes("C:\\AGENT\\prog.exe", bytes);
     },
     "3: c1/3 c1/7 c1/b", 19},
    {"a file of two bytes", [] {}, "3: c1/3 c1/7 c1/b", 19},
    {"a file that is no image",
     [] { sim::SetFileBytes("C:\\AGENT\\prog.exe", "@echo off\r\nexit /b 3\r\n"); },
     "3: c1/3 c1/7 c1/b", 19},
    {"the image cannot be opened",
     [] {
       sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus));
       // The third CreateFileA of the run, which this case takes as the image's open.
       sim::FailCall(sim::Op::CreateFileA, 3, nt::kErrorSharingViolation);
     },
     "3: c1/3 c1/7 c1/b", 19},
    {"the headers cannot be read",
     [] {
       sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus));
       // The second ReadFile, the first read after the record file's.
       sim::FailCall(sim::Op::ReadFile, 2, nt::kErrorNotReady);
     },
     "3: c1/3 c1/7 c1/b", 19},
    {"the seek to headers further in fails",
     [] {
       sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus, 0x1F0));
       // Headers at 0x1F0 need a seek past the first read; this fails that seek.
       sim::FailCall(sim::Op::SetFilePointer, 1, nt::kErrorAccessDenied);
     },
     "3: c1/3 c1/7 c1/b", 19},
};

class EachChildGetsTheBlockInItsOwnLayoutTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<EachChildGetsTheBlockInItsOwnLayoutCase> {};

TEST_P(EachChildGetsTheBlockInItsOwnLayoutTest, EachChildGetsTheBlockInItsOwnLayout) {
  const EachChildGetsTheBlockInItsOwnLayoutCase& c = GetParam();
  c.arrange();
  // The run starts with error number 0, so a nonzero lErrorCode below can only come from the run.
  rt::SetErrorNumber(0);
  RunOk();
  EXPECT_EQ(ChildBlock(), c.expected);
  EXPECT_EQ(sim::Launches()[0].cbReserved2, c.length);
  // Finding the layout changes nothing else of the launch.
  EXPECT_EQ(sim::Launches()[0].applicationName, ".\\prog.exe");
  EXPECT_EQ(sim::Launches()[0].commandLine, "prog");
  EXPECT_EQ(+StoredRecord()->lErrorCode, 0);
  // Each failed image probe must still close what it opened.
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EachChildGetsTheBlockInItsOwnLayoutTest,
                         ::testing::ValuesIn(kEachChildGetsTheBlockInItsOwnLayoutCases),
                         unit_test::CaseName());

TEST_F(InheritanceTest, HeaderReadLeavesTheSearchAndItsErrorsAlone) {
  // prog.com comes first and cannot be started: its failure is the job's,
  // whatever its headers say; prog.exe is never tried.
  sim::AddFile("C:\\AGENT\\prog.com", Image(kMagicPe32Plus));
  sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus));
  // prog.com is found first, its start fails and the run ends with 1; the header read does not
  // turn the failure into another search or another error code.
  EXPECT_EQ(RunJob(Job{}), 1U);
  EXPECT_EQ(+StoredRecord()->lErrorCode, 0x01040001);
  EXPECT_TRUE(sim::Launches().empty());
  // Exactly one start was attempted, for prog.com.
  const std::vector<sim::Call> starts = sim::CallsOf({sim::Op::CreateProcessA});
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].arg, ".\\prog.com");
}

// Slots 1 and 3 closed: in the child slot 1 is filled from the agent's standard output, c1/7, and
// slot 3 stays closed.
const std::vector<Slot> five = {
    {0x01, 0x10}, {0x00, kClosed}, {0x41, 0x18}, {0x00, kClosed}, {0x09, 0x204}};

struct ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCase {
  const char* name;
  std::string block;
  bool wideChild;
  std::string expected;
};

// The parent's layout is judged by its length against its own count, and the child's layout by its
// image. A single-slot wide block is 13 = 4 + 9 bytes. In the last row count 2 gives 14 bytes plus
// 17 padding, 31 = 4 + 9·3 for count 3 and not 2, so it is read as narrow. A handle with bit 31
// set keeps its low half and is sign-extended again for a wide child.
const ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCase
    kParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCases[] = {
        {"64-bit parent, 32-bit child", WideBlock(five), false,
         "5: 81/10 c1/7 c1/18 00/ffffffff 09/204"},
        {"64-bit parent, 64-bit child", WideBlock(five), true,
         "5 wide: 81/10'0 c1/7'0 c1/18'0 00/ffffffff'ffffffff 09/204'0"},
        {"32-bit parent, 64-bit child", Block(five), true,
         "5 wide: 81/10'0 c1/7'0 c1/18'0 00/ffffffff'ffffffff 09/204'0"},
        {"64-bit parent, one slot", WideBlock({{0x01, 0x10}}), false, "3: 81/10 c1/7 c1/b"},
        {"a high handle keeps its low half",
         WideBlock({{0x01, 0x10}, {0x41, 0x14}, {0x41, 0x18}, {0x01, 0x80000010U}}), true,
         "4 wide: 81/10'0 c1/14'0 c1/18'0 01/80000010'ffffffff"},
        // 4 + 9c for another count than the block's own is no 64-bit block.
        {"a length of 4 + 9c with another count",
         Block({{0x01, 0x10}, {0x41, 0x14}}) + std::string(17, 'x'), false, "3: 81/10 c1/14 c1/b"},
};

class ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<
          ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCase> {};

TEST_P(ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnTest,
       ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwn) {
  const ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCase& c = GetParam();
  // Without this the program keeps the file SetUp made, which the earlier cases show yields the
  // narrow layout.
  if (c.wideChild) sim::SetFileBytes("C:\\AGENT\\prog.exe", Image(kMagicPe32Plus));
  sim::SetStartupBlock(c.block);
  RunOk();
  EXPECT_EQ(ChildBlock(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnTest,
    ::testing::ValuesIn(kParentBlockInEitherLayoutIsTakenAndPassedOnInTheChildsOwnCases),
    unit_test::CaseName());

struct MalformedParentBlockIsIgnoredCase {
  const char* name;
  std::string block;
};

// Each block is dropped as a whole. Counts 5 and 4 need 29 and 24 bytes but have 19, and all ones
// with 8 bytes cannot fit, so the child gets only the agent's own handles.
const MalformedParentBlockIsIgnoredCase kMalformedParentBlockIsIgnoredCases[] = {
    {"empty", ""},
    {"shorter than its count field", std::string("\x01\x00", 2)},
    {"no slots", U32(0)},
    {"count beyond its own length", Block({{0x01, 0x10}, {0x01, 0x14}, {0x01, 0x18}}, 5)},
    {"count one past its length", Block({{0x01, 0x10}, {0x01, 0x14}, {0x01, 0x18}}, 4)},
    {"count of all ones", U32(0xFFFFFFFFU) + "abcd"},
};

class MalformedParentBlockIsIgnoredTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<MalformedParentBlockIsIgnoredCase> {};

TEST_P(MalformedParentBlockIsIgnoredTest, MalformedParentBlockIsIgnored) {
  const MalformedParentBlockIsIgnoredCase& c = GetParam();
  // Standard error as a file gives slot 2 flag 81 and handle b, unlike any handle in the malformed
  // blocks, so the expected text shows the blocks were not used.
  sim::SetStderr(sim::Output{sim::Stream::File, "", 0});
  sim::SetStartupBlock(c.block);
  RunOk();
  EXPECT_EQ(ChildBlock(), "3: c1/3 c1/7 81/b");
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedParentBlockIsIgnoredTest,
                         ::testing::ValuesIn(kMalformedParentBlockIsIgnoredCases),
                         unit_test::CaseName());

TEST_F(InheritanceTest, RecordFileSlotIsFreeAgainAtTheLaunch) {
  // Slot 3 is the only free slot below the parent's open slot 4: the record
  // file is opened into it twice before the launch.
  sim::SetStartupBlock(
      Block({{0x01, 0x3}, {0x41, 0x7}, {0x41, 0xB}, {0x00, kClosed}, {0x01, 0x204}}));
  RunOk();
  EXPECT_EQ(ChildBlock(), "5: 81/3 c1/7 c1/b 00/ffffffff 01/204");
  int opensBeforeLaunch = 0;
  // Counts opens of the record path up to the first start.
  for (const sim::Call& call : sim::CallsOf({sim::Op::CreateFileA, sim::Op::CreateProcessA})) {
    if (call.op == sim::Op::CreateProcessA) break;
    opensBeforeLaunch += call.arg == kRecordPath ? 1 : 0;
  }
  EXPECT_EQ(opensBeforeLaunch, 2);
}

struct BlockIsReleasedRightAfterTheStartWhateverItsResultCase {
  const char* name;
  nt::u32 startError;
};

const BlockIsReleasedRightAfterTheStartWhateverItsResultCase
    kBlockIsReleasedRightAfterTheStartWhateverItsResultCases[] = {
        {"started", 0}, {"start failed", nt::kErrorAccessDenied}};

class BlockIsReleasedRightAfterTheStartWhateverItsResultTest
    : public InheritanceTest,
      public ::testing::WithParamInterface<BlockIsReleasedRightAfterTheStartWhateverItsResultCase> {
};

TEST_P(BlockIsReleasedRightAfterTheStartWhateverItsResultTest,
       BlockIsReleasedRightAfterTheStartWhateverItsResult) {
  const BlockIsReleasedRightAfterTheStartWhateverItsResultCase& c = GetParam();
  // Fails the first start with the case's error; 0 leaves it alone.
  if (c.startError != 0) sim::FailCall(sim::Op::CreateProcessA, 1, c.startError);
  RunJob(Job{});
  std::vector<sim::Call> calls =
      sim::CallsOf({sim::Op::HeapAlloc, sim::Op::HeapFree, sim::Op::CreateProcessA,
                    sim::Op::WaitForSingleObject});
  std::size_t start = 0;
  while (start < calls.size() && calls[start].op != sim::Op::CreateProcessA) ++start;
  // There must be a call after the start to compare.
  ASSERT_LT(start + 1, calls.size());
  ASSERT_GE(start, 1U);
  // The 19-byte allocation, the three-slot block, comes straight before the start and is freed
  // straight after it, before any wait, on success and on failure alike.
  EXPECT_EQ(calls[start - 1], (sim::Call{sim::Op::HeapAlloc, "19"}));
  EXPECT_EQ(calls[start + 1], (sim::Call{sim::Op::HeapFree, "19"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockIsReleasedRightAfterTheStartWhateverItsResultTest,
    ::testing::ValuesIn(kBlockIsReleasedRightAfterTheStartWhateverItsResultCases),
    unit_test::CaseName());

TEST_F(InheritanceTest, ProgramStartsWithoutABlockWhenItCannotBeTaken) {
  // Find which allocation is the block's in an ordinary run, then fail it.
  RunOk();
  int blockAllocation = 0;
  int allocations = 0;
  // Counts allocations before the start and keeps the position of the last one asking for 19
  // bytes, the block's size.
  for (const sim::Call& call : sim::CallsOf({sim::Op::HeapAlloc, sim::Op::CreateProcessA})) {
    if (call.op == sim::Op::CreateProcessA) break;
    ++allocations;
    if (call.arg == "19") blockAllocation = allocations;
  }
  ASSERT_GT(blockAllocation, 0);

  // Resets the fixture for a second, fresh run in which that allocation fails.
  SetUp();
  sim::FailCall(sim::Op::HeapAlloc, blockAllocation, nt::kErrorNotEnoughMemory);
  RunOk();
  // The program still starts, with no block and length 0, the job's outcome is unchanged, and the
  // flag file is gone as after any success.
  EXPECT_EQ(ChildBlock(), "no block, cbReserved2 0");
  EXPECT_EQ(+StoredRecord()->lErrorCode, 0);
  EXPECT_FALSE(sim::Exists(kFlagPath));
}

TEST_F(InheritanceTest, EndOfFileCharacterReadAtAPromptIsPassedOn) {
  sim::SetStdin(sim::Input{sim::Stream::Console, "\x1A\r\n", true, 0});
  EXPECT_EQ(RunJob(Job{}, "1"), 0U);
  // The end-of-file character read at the prompt shows in slot 0 as c3 instead of c1.
  EXPECT_EQ(ChildBlock(), "3: c3/3 c1/7 c1/b");
}

}  // namespace
}  // namespace agent_test
