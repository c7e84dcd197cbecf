// The pure steps of a launch: PATH elements and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/launch.h"
#include "launch/search_rules.h"
#include "platform/nt.h"
#include "rt/error_number.h"

namespace {

std::vector<std::string> Elements(const std::string& value) {
  std::vector<std::string> out;
  char buffer[260];
  const char* position = value.c_str();
  while ((position = NextPathElement(position, buffer, 259)) != nullptr) out.emplace_back(buffer);
  return out;
}

using Texts = std::vector<std::string>;

TEST(NextPathElement, SemicolonsQuotesAndEmptyElements) {
  EXPECT_EQ(Elements(";;C:\\bin;\"D:\\my;tools\";E:\\"),
            (Texts{"C:\\bin", "D:\\my;tools", "E:\\"}));
  EXPECT_EQ(Elements(""), Texts{});
  EXPECT_EQ(Elements(";;;"), Texts{});
  EXPECT_EQ(Elements("a;;;b;"), (Texts{"a", "b"}));
  // Two adjacent quotes make an empty element, which the launch takes as the end.
  EXPECT_EQ(Elements("\"\";b"), (Texts{"", "b"}));
  EXPECT_EQ(Elements("\"unclosed;still"), Texts{"unclosed;still"});
}

TEST(NextPathElement, ElementFillingTheBufferEndsTheWalk) {
  std::string fits(257, 'x');
  std::string tooLong(258, 'y');
  EXPECT_EQ(Elements(fits + ";b"), (Texts{fits, "b"}));
  EXPECT_EQ(Elements("a;" + tooLong + ";b"), Texts{"a"});
  char buffer[260];
  EXPECT_EQ(NextPathElement(tooLong.c_str(), buffer, 259), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(258, 'y'));
}

std::string Build(const std::vector<std::string>& args, bool quoteProgram = false) {
  std::vector<const char*> list;
  for (const auto& a : args) list.push_back(a.c_str());
  char* text =
      BuildCommandLine(LaunchRequest{list.data(), static_cast<int>(list.size()), quoteProgram});
  if (text == nullptr) return "<failed>";
  std::string out(text);
  nt::HeapFree(text);
  return out;
}

struct CommandLineCase {
  std::vector<std::string> args;
  bool quoteProgram;
  std::string expected;
};

TEST(BuildCommandLine, ProgramQuotedOnlyForADirectStartWithBlanks) {
  const CommandLineCase cases[] = {
      {{"prog", ""}, false, "prog"},
      {{"prog", "a b"}, false, "prog a b"},
      {{"prog"}, false, "prog"},
      {{"prog", "", ""}, false, "prog  "},
      // The command interpreter's line stays as written, blanks or not.
      {{"C:\\my dir\\cmd.exe", "/c x"}, false, "C:\\my dir\\cmd.exe /c x"},
      // A direct start: a program text without blanks is unchanged...
      {{"prog", ""}, true, "prog"},
      {{"C:\\bin\\prog", "\"x y\" z"}, true, "C:\\bin\\prog \"x y\" z"},
      // ...one with a blank or a tab is one quoted word; arguments as written.
      {{"C:\\my tools\\argdump.exe", "\"x y\" z"}, true, "\"C:\\my tools\\argdump.exe\" \"x y\" z"},
      {{"my\tprog", ""}, true, "\"my\tprog\""},
      {{" ", "a"}, true, "\" \" a"},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(Build(c.args, c.quoteProgram), c.expected) << c.args[0];
  }
}

TEST(BuildCommandLine, SizeLimitAt32767CountsTheQuotes) {
  // size = 2 + (len0 + 1) + (len1 + 1), and 2 more for quotes.
  for (bool quoted : {false, true}) {
    std::string program = quoted ? "p p" : "ppp";
    std::string accepted(32766 - 2 - 4 - 1 - (quoted ? 2 : 0), 'a');
    std::string refused(accepted.size() + 1, 'a');
    EXPECT_EQ(Build({program, accepted}, true).size(),
              program.size() + 1 + accepted.size() + (quoted ? 2 : 0));
    rt::SetErrorNumber(0);
    EXPECT_EQ(Build({program, refused}, true), "<failed>") << quoted;
    EXPECT_EQ(rt::ErrorNumber(), rt::kErrTooBig);
  }
}

}  // namespace
