// The image-width sniff on its own: what it reports for each kind of file,
// without touching the error number. (Whole runs test what the agent makes
// of it: the block layout a started program receives.)
#include "launch/image_width.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "image_head.h"
#include "rt/error_number.h"
#include "sim.h"

namespace {

constexpr const char* kPath = "C:\\BIN\\prog.exe";
using sim::kMagicPe32;
using sim::kMagicPe32Plus;
constexpr std::uint16_t kRomImage = 0x107;

// An image head of `size` bytes (image_head.h).
std::string Image(std::uint16_t magic, std::uint32_t peAt = 0x80, std::size_t size = 1024) {
  return sim::ImageHead(magic, peAt, size);
}

struct WidthCase {
  const char* name;
  std::function<void()> makeFile;
  ImageWidth width;
};

void PrintTo(const WidthCase& c, std::ostream* out) {
  *out << c.name;
}

void Put(const std::string& bytes) {
  sim::AddFile(kPath, bytes);
}

const WidthCase kCases[] = {
    {"Pe32", [] { Put(Image(kMagicPe32)); }, ImageWidth::k32},
    {"Pe32Plus", [] { Put(Image(kMagicPe32Plus)); }, ImageWidth::k64},
    // A second read, where the header says the PE header is.
    {"Pe32PlusBeyondTheFirstRead", [] { Put(Image(kMagicPe32Plus, 0x1F0, 4096)); },
     ImageWidth::k64},
    {"Pe32BeyondTheFirstRead", [] { Put(Image(kMagicPe32, 0x400, 4096)); }, ImageWidth::k32},
    {"OtherMagic", [] { Put(Image(kRomImage)); }, ImageWidth::kUnknown},
    {"NoPeSignature", [] { Put(Image(kMagicPe32Plus, 0x80).replace(0x80, 2, "NE")); },
     ImageWidth::kUnknown},
    {"PeHeaderPastTheEnd", [] { Put(Image(kMagicPe32Plus, 0x10000, 600)); }, ImageWidth::kUnknown},
    {"ShorterThanADosHeader", [] { Put("MZ"); }, ImageWidth::kUnknown},
    {"BatchFile", [] { Put("@echo off\r\necho hello\r\n"); }, ImageWidth::kUnknown},
    {"Missing", [] {}, ImageWidth::kUnknown},
    {"Unreadable",
     [] {
       Put(Image(kMagicPe32Plus));
       sim::FailCall(sim::Op::ReadFile, 1, nt::kErrorAccessDenied);
     },
     ImageWidth::kUnknown},
};

class ImageWidthTest : public ::testing::TestWithParam<WidthCase> {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::AddDir("C:\\BIN");
  }
  void TearDown() override { sim::Reset(); }
};

TEST_P(ImageWidthTest, ReportsTheWidthAndLeavesTheErrorNumber) {
  GetParam().makeFile();
  rt::SetErrorNumber(-7);
  EXPECT_EQ(ImageWidthOf(kPath), GetParam().width);
  EXPECT_EQ(rt::ErrorNumber(), -7);
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageWidthTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WidthCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
