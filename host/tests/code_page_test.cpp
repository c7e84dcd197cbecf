#include "host/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ntagent::host {
namespace {

TEST(CodePage, ConvertsWhat1252HoldsAndPointsAtWhatItCannot) {
  const struct {
    std::string utf8;
    bool held;
    std::string out;
    std::size_t bad;
  } cases[] = {
      {"plain", true, "plain", 0},
      {"caf\xC3\xA9", true, "caf\xE9", 0},
      {"\xE2\x82\xAC 5", true, "\x80 5", 0},  // the euro sign sits at 0x80
      {"a\xE2\x98\x83", false, "", 1},        // a snowman
      {"ab\xF0\x9F\x98\x80", false, "", 2},   // outside the BMP
      {"x\xC2\x81", false, "", 1},            // U+0081 has no byte in 1252
      {"bad\xC3", false, "", 3},              // cut UTF-8
      {"\xFF", false, "", 0},
      {"\xC2\xA0\xC3\xBF", true, "\xA0\xFF", 0},  // the ends of the Latin-1 part
      {"ok\xC2\x9F", false, "", 2},               // U+009F, just below it
      {"x\xC2\x80", false, "", 1},                // U+0080, just past ASCII
      {"x\xC4\x80", false, "", 1},                // U+0100, just past Latin-1
      {"ab\xC3(", false, "", 2},                  // not a continuation byte
      {"\x80", false, "", 0},                     // a continuation byte cannot lead
      {"\xE2\x82", false, "", 0},                 // cut three-byte sequence
  };
  for (const auto& c : cases) {
    std::string out;
    std::size_t bad = 99;
    EXPECT_EQ(Cp1252FromUtf8(c.utf8, &out, &bad), c.held) << c.utf8;
    if (c.held) {
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_EQ(bad, c.bad) << c.utf8;
    }
  }
}

// A code point below 0x10000 as UTF-8.
std::string Utf8(std::uint32_t point) {
  if (point < 0x80) return std::string(1, static_cast<char>(point));
  if (point < 0x800) {
    return {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
  }
  return {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
          static_cast<char>(0x80 | (point & 0x3F))};
}

// The published code page 1252 at 0x80..0x9F, one row per byte; 0 where it
// holds no character (U+0080 and the like then have no byte).
TEST(CodePage, EveryCharacterOfTheUpperControlRangeComesBackAsItsByte) {
  const std::uint32_t published[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string all;
  std::string allBytes;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const auto byte = static_cast<char>(0x80 + i);
    const std::uint32_t point = published[i] != 0 ? published[i] : 0x80 + i;
    std::string out;
    std::size_t bad = 99;
    const bool held = Cp1252FromUtf8("x" + Utf8(point), &out, &bad);
    EXPECT_EQ(held, published[i] != 0) << "byte " << i + 0x80;
    if (held) {
      EXPECT_EQ(out, std::string("x") + byte) << "byte " << i + 0x80;
      all += Utf8(point);
      allBytes += byte;
    } else {
      EXPECT_EQ(bad, 1U) << "byte " << i + 0x80;
    }
  }
  std::string out;
  std::size_t bad = 0;
  ASSERT_TRUE(Cp1252FromUtf8(all, &out, &bad));
  EXPECT_EQ(out, allBytes);
}

// For the UTF-8 agents: every character has a UTF-8 form, half of one does not.
TEST(CodePage, Utf8FromUtf16HoldsEveryCharacterAndRefusesOnlyUnpairedSurrogates) {
  const struct {
    std::u16string utf16;
    bool held;
    std::string out;
    std::size_t bad;
  } cases[] = {
      {u"", true, "", 0},
      {u"plain", true, "plain", 0},
      {u"\u007F\u0080", true, "\x7F\xC2\x80", 0},          // the ends of one and two bytes
      {u"\u07FF\u0800", true, "\xDF\xBF\xE0\xA0\x80", 0},  // of two and three
      {u"\uFFFF", true, "\xEF\xBF\xBF", 0},
      {u"\U00010000\U0010FFFF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 0},  // four
      {u"Жук 日本 \U0001F600", true, "Жук 日本 \xF0\x9F\x98\x80", 0},
      {u"ab\xD83D", false, "", 2},            // a high surrogate at the end
      {u"\xDE00x", false, "", 0},             // a low one first
      {u"x\xD83Dy", false, "", 1},            // a high one before another character
      {u"\xD83D\xD83D\xDE00", false, "", 0},  // two high ones: the first is alone
      {u"\U0001F600\xDE00", false, "", 2},    // a pair, then a low one alone
  };
  for (const auto& c : cases) {
    std::string out;
    std::size_t bad = 99;
    EXPECT_EQ(Utf8FromUtf16(c.utf16, &out, &bad), c.held) << c.out;
    if (c.held) {
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_EQ(bad, c.bad) << c.out;
    }
  }
}

}  // namespace
}  // namespace ntagent::host
