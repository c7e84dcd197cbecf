// The record as a host encodes it: fields, the untouched-record mark, limits.
#include "host/record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntagent::host {
namespace {

// The flag path at 22, the program at 278, the arguments at 534 and the working directory at 790
// are each 256 bytes apart. The words at 1046, 1050 and 1054 end the 1058-byte record.
TEST(Record, EncodesTheJobAtTheLayoutsOffsets) {
  Job job;
  job.program = "C:\\tools\\probe.exe";
  job.arguments = "\"a b\" c";
  job.workDir = "D:\\work";
  job.shell = true;
  JobRecord record;
  std::string problem;
  ASSERT_TRUE(EncodeJob(job, "C:\\t\\job.flg", &record, &problem)) << problem;
  const std::string bytes = RecordBytes(record);
  ASSERT_EQ(bytes.size(), 1058U);
  // c_str() plus an offset reads up to the field's first zero byte, so each check also shows the
  // text ends inside its field.
  EXPECT_EQ(std::string(bytes.c_str() + 0), "!WDX");
  EXPECT_EQ(std::string(bytes.c_str() + 11), "1.0");
  EXPECT_EQ(std::string(bytes.c_str() + 22), "C:\\t\\job.flg");
  EXPECT_EQ(std::string(bytes.c_str() + 278), "C:\\tools\\probe.exe");
  EXPECT_EQ(std::string(bytes.c_str() + 534), "\"a b\" c");
  EXPECT_EQ(std::string(bytes.c_str() + 790), "D:\\work");
  const auto word = [&](std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  EXPECT_EQ(word(1046), 1);
  // Preset so that a record no agent touched never reads as an outcome.
  EXPECT_EQ(word(1050), AGENT_STARTED);
  EXPECT_EQ(word(1054), 0);
  // Everything after each text is zero, as the agent's own record is.
  EXPECT_EQ(bytes.find_first_not_of('\0', 278 + job.program.size()), 534U);
}

// A field holds 255 characters and a terminator: 256 or more is refused, and exactly 255 is
// accepted below.
TEST(Record, RefusesATextItsFieldCannotHoldAndNamesIt) {
  const struct {
    Job job;
    std::string flag;
    const char* named;
  } cases[] = {
      {{std::string(256, 'p'), "", "", false}, "f", "the program is 256 characters"},
      {{"p", std::string(300, 'a'), "", false}, "f", "the argument text is 300"},
      {{"p", "", std::string(256, 'd'), false}, "f", "the working directory"},
      {{"p", "", "", false}, std::string(256, 'f'), "the flag file path"},
  };
  for (const auto& c : cases) {
    JobRecord record;
    std::string problem;
    EXPECT_FALSE(EncodeJob(c.job, c.flag, &record, &problem)) << c.named;
    // The problem must begin with the named field.
    EXPECT_EQ(problem.rfind(c.named, 0), 0U) << problem;
    EXPECT_NE(problem.find("at most 255"), std::string::npos) << problem;
  }
  JobRecord record;
  std::string problem;
  EXPECT_TRUE(EncodeJob({std::string(255, 'p'), "", "", false}, "f", &record, &problem));
}

// A whole record followed by other bytes still decodes; 1057 bytes do not.
TEST(Record, DecodesWholeRecordsOnly) {
  JobRecord record = NewRecord();
  record.lErrorCode = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND);
  record.lExitCode = -5;
  std::string bytes = RecordBytes(record) + "tail";
  JobRecord back{};
  ASSERT_TRUE(RecordFromBytes(bytes, &back));
  const std::int32_t status = back.lErrorCode;
  const std::int32_t exitCode = back.lExitCode;
  // This is what PackStatusWord gives for these two codes.
  EXPECT_EQ(status, 0x01010001);
  EXPECT_EQ(exitCode, -5);
  EXPECT_FALSE(RecordFromBytes(bytes.substr(0, 1057), &back));
}

TEST(Record, SetFieldCutsAndTerminates) {
  char field[4];
  // A 4-byte field keeps three characters and a zero: 'abcd' is cut to 'abc' and reported as
  // false.
  EXPECT_FALSE(SetField(field, "abcd"));
  EXPECT_EQ(std::string(field), "abc");
  EXPECT_TRUE(SetField(field, "ab"));
  EXPECT_EQ(field[3], '\0');
}

}  // namespace
}  // namespace ntagent::host
