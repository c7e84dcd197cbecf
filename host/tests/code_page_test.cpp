#include "host/code_page.h"

#include <gtest/gtest.h>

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
