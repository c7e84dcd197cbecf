// The drive letters of a scenario moved to letters of its own and back.
#include "letters.h"

#include <gtest/gtest.h>

#include <string>

#include "observe.h"

namespace {

using replay::Hex;
using replay::LetterBit;
using replay::LetterMap;
using replay::LetterSet;

LetterSet Letters(const char* letters) {
  LetterSet set = 0;
  for (const char* c = letters; *c != '\0'; ++c) set |= LetterBit(*c);
  return set;
}

LetterMap Map(const char* from, const char* to) {
  LetterMap map;
  for (std::size_t i = 0; from[i] != '\0'; ++i) map.to[from[i] - 'A'] = to[i];
  return map;
}

TEST(Letters, ADriveIsALetterBeforeAColonThatNoLetterOrDigitPrecedes) {
  struct Case {
    const char* text;
    const char* letters;
  } cases[] = {
      {"C:\\AGENT\\prog.exe", "C"},
      {"=D:=D:\\WORK", "D"},
      {"PATH=C:\\BIN;d:bin;\"E:\\x\"", "CDE"},
      {"C:prog", "C"},
      {"prog:s", ""},     // a stream, not a drive
      {"x2C:\\y", ""},    // inside a name
      {"}:", ""},         // no letter
      {"a b:c", "B"},     // after a blank
      {"\x01Q:\\", "Q"},  // after any byte that is no letter or digit
      {"C", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(replay::DriveLetters(c.text), Letters(c.letters)) << c.text;
}

TEST(Letters, TranslationKeepsCaseAndComesBackExactly) {
  const LetterMap map = Map("CDE", "WXY");
  struct Case {
    const char* text;
    const char* moved;
  } cases[] = {
      {"C:\\AGENT\\prog.exe", "W:\\AGENT\\prog.exe"},
      {"c:\\agent\\PROG.EXE", "w:\\agent\\PROG.EXE"},
      {"=D:=D:\\WORK", "=X:=X:\\WORK"},
      {"PATH=C:\\BIN;d:BIN;F:\\x", "PATH=W:\\BIN;x:BIN;F:\\x"},  // F: is not mapped
      {"prog:s C", "prog:s C"},
      {"E:", "Y:"},
  };
  for (const Case& c : cases) {
    const std::string moved = replay::Translate(c.text, map);
    EXPECT_EQ(moved, c.moved) << c.text;
    EXPECT_EQ(replay::Translate(moved, map.Inverse()), c.text) << c.text;
  }
}

TEST(Letters, ChoosesTheHighestFreeLettersInOrderAndNeverOneTheScenarioNames) {
  LetterMap map;
  // Free: D, E, X, Y, Z. The scenario names C and D; Y appears in its texts.
  ASSERT_TRUE(replay::ChooseLetters(Letters("CD"), Letters("DEXYZ"), Letters("CDY"), &map));
  EXPECT_EQ(map.to['C' - 'A'], 'X');
  EXPECT_EQ(map.to['D' - 'A'], 'Z');
  EXPECT_EQ(map.to['E' - 'A'], 0);
  EXPECT_FALSE(replay::ChooseLetters(Letters("CDE"), Letters("DEXYZ"), Letters("CDEY"), &map));
}

// A record whose version field fills its field: the flag field after it
// still begins a text, and its drive is moved; the numbers after the texts
// are never read as text.
TEST(Letters, RecordFieldsAreTextsOfTheirOwnAndItsNumbersAreNot) {
  std::string record(1058, '\0');
  record.replace(0, 4, "!WDX");
  record.replace(11, 11, "AGprE\xd5Logep");  // no terminator
  record.replace(22, 15, "C:\\JOBS\\job.flg");
  record.replace(278, 6, "D:prog");
  record.replace(1050, 4, "xC:x");  // lErrorCode's bytes
  const LetterMap map = Map("CD", "XY");
  const std::string setup = "name " + Hex("gen") + "\nrecord f " + Hex(record) + "\nflag f " +
                            Hex("C:") + "\nfile " + Hex("C:\\a.txt") + " " + Hex("C:") +
                            "\nhold 7 " + Hex("C:\\JOBS\\job.flg") + "\ndrive D\n";
  const std::string moved = replay::TranslateItems(setup, map, true);
  std::string expected = record;
  expected[22] = 'X';
  expected[278] = 'Y';
  EXPECT_EQ(moved, "name " + Hex("gen") + "\nrecord f " + Hex(expected) + "\nflag f " + Hex("C:") +
                       "\nfile " + Hex("X:\\a.txt") + " " + Hex("C:") + "\nhold 7 " +
                       Hex("X:\\JOBS\\job.flg") + "\ndrive Y\n");
  EXPECT_EQ(replay::LettersOfItems(setup, true), Letters("CD"));
}

TEST(Letters, ObservationsComeBackAsTheSimulatedOnesWrite) {
  const LetterMap map = Map("C", "Q");
  const std::string observed = "exit 0\nrecord none\nflag file\npath " + Hex("C:\\AGENT\\p.exe") +
                               " file\nmodule " + Hex("c:\\AGENT\\p.exe") + "\nenvchange " +
                               Hex("+=C:=C:\\WORK") + "\nblock none\nstderr " +
                               Hex("cannot find C:prog\r\n") + "\n";
  const std::string real = replay::TranslateItems(observed, map, false);
  for (const char* text :
       {"Q:\\AGENT\\p.exe", "q:\\AGENT\\p.exe", "+=Q:=Q:\\WORK", "cannot find Q:prog\r\n"})
    EXPECT_NE(real.find(Hex(text)), std::string::npos) << text;
  EXPECT_NE(real.find("record none\n"), std::string::npos);
  EXPECT_EQ(replay::TranslateItems(real, map.Inverse(), false), observed);
}

}  // namespace
