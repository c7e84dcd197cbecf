// The argument rules: every row of the shared table, and randomised lists
// (fixed seed) through the agent's own command-line split and through a scan
// of what cmd would see.
#include "host/command_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/code_page.h"
#include "host/tests/arg_cases.h"
#include "platform/nt.h"
#include "rt/command_line.h"

namespace ntagent::host {
namespace {

using Args = std::vector<std::string>;

// The agent's own split of a command line (src/rt/command_line.cpp).
Args AgentSplit(const std::string& line) {
  // The agent's splitter returns an array that lives on the process heap. The items are copied
  // into the vector before that array is freed.
  rt::ArgumentList list = rt::SplitCommandLine(line.c_str());
  Args out(list.items, list.items + list.count);
  nt::HeapFree(list.items);
  return out;
}

// The first cmd metacharacter outside double quotes, or npos. cmd toggles its
// quote state at every '"', so that is all this tracks.
std::size_t MetaOutsideQuotes(const std::string& text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '%' || (!quoted && std::string("&|<>^()").find(c) != std::string::npos)) {
      return i;  // % is acted on inside quotes too
    }
  }
  return std::string::npos;
}

// What a batch file's "%~N" gives back for the batch text: cmd splits at
// blanks, tabs, commas, semicolons and equals signs outside quotes, and ~
// drops the surrounding quotes.
Args BatchSplit(const std::string& text) {
  Args out;
  std::size_t i = 0;
  const auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
  };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    // A quote toggles the state, and separators between quotes stay in the word. So `"a b",c`
    // yields the words `"a b"` and `c`.
    for (; i < text.size() && (quoted || !separator(text[i])); ++i) {
      if (text[i] == '"') quoted = !quoted;
      word += text[i];
    }
    // Only one surrounding pair of quotes is dropped. Quotes in the middle of a word stay.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
      word = word.substr(1, word.size() - 2);
    }
    out.push_back(word);
  }
  return out;
}

TEST(ArgumentTable, EveryRowPassesIntactOrIsRefusedByTheRule) {
  // NTAGENT_ARG_CASES_FILE points at another copy of the table, to try one.
  const char* other = std::getenv("NTAGENT_ARG_CASES_FILE");
  // NTAGENT_ARG_CASES is a macro supplied at build time, as the path of the shared table.
  const std::string table = other != nullptr ? other : NTAGENT_ARG_CASES;
  bool opened = false;
  const std::vector<testing::ArgCase> rows = testing::ReadArgCases(table, &opened);
  ASSERT_TRUE(opened) << table;
  ASSERT_FALSE(rows.empty());
  struct Tally {
    int passed = 0, refused = 0, failed = 0;
  };
  std::map<std::string, Tally> byPeer;
  for (const testing::ArgCase& row : rows) {
    // A row that failed to parse stops the whole test here instead of being tallied.
    ASSERT_FALSE(row.name.empty()) << "line " << row.line << " does not parse";
    SCOPED_TRACE(row.peer + "/" + row.name);
    Tally& tally = byPeer[row.peer];
    Args ansi;
    bool held = true;
    for (const std::string& arg : row.args) {
      std::string converted;
      std::size_t bad = 0;
      // `held` short-circuits. After the first argument that has no 1252 form, the later arguments
      // are not converted and go in empty. Only the combined result is used for such a row.
      held = held && Cp1252FromUtf8(arg, &converted, &bad);
      ansi.push_back(converted);
    }
    bool ok = true;
    // A row marked non-ANSI must fail conversion, and a row that fails conversion must be marked
    // non-ANSI. A row is counted as refused only when both agree.
    if (!row.ansi || !held) {
      EXPECT_FALSE(row.ansi) << "a character of the row is outside code page 1252";
      EXPECT_FALSE(held) << "the row says its characters are outside code page 1252";
      ok = !row.ansi && !held;
      ++(ok ? tally.refused : tally.failed);
      continue;
    }
    // The C-runtime text must split back into exactly the same arguments through the agent's own
    // splitter.
    const Args back = AgentSplit(JoinArguments(ansi));
    EXPECT_EQ(back, ansi) << JoinArguments(ansi);
    ok = ok && back == ansi;
    std::string text;
    std::string problem;
    // The batch rule must accept or refuse exactly as the row's "batch" field says. A built text
    // is then checked twice: nothing cmd acts on may stand outside quotes, and cmd's own split
    // must give back the arguments.
    const bool batch = BatchArguments(ansi, &text, &problem);
    EXPECT_EQ(batch, row.batchOk) << problem;
    ok = ok && batch == row.batchOk;
    if (batch) {
      EXPECT_EQ(MetaOutsideQuotes(text), std::string::npos) << text;
      EXPECT_EQ(BatchSplit(text), ansi) << text;
      ok = ok && MetaOutsideQuotes(text) == std::string::npos && BatchSplit(text) == ansi;
    } else {
      // A refusal must name the argument it objects to.
      EXPECT_NE(problem.find("argument "), std::string::npos) << problem;
    }
    // A row that broke any check counts as failed. Otherwise it counts as passed when the batch
    // text was built, and refused when it was rightly not built.
    ++(!ok ? tally.failed : batch ? tally.passed : tally.refused);
  }
  // The per-peer figures the release notes quote.
  for (const auto& [peer, tally] : byPeer) {
    std::printf("  %-10s passed %d, refused %d, failed %d\n", peer.c_str(), tally.passed,
                tally.refused, tally.failed);
  }
}

// Random lists from an alphabet rich in what the rules treat specially.
std::string RandomArgument(std::mt19937& random) {
  // The run of escaped backslashes puts three backslash characters in the alphabet, so backslashes
  // come up often. 0xE9 and 0xFF cover bytes above ASCII.
  static const std::string alphabet = "ab \t\"\\\\\\&|<>^()%!,;=*?~\n\r\x07\xE9\xFF";
  // Lengths start at 0, so empty arguments, which need quotes to survive, are part of the mix.
  std::uniform_int_distribution<std::size_t> length(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string arg;
  for (std::size_t n = length(random); n > 0; --n) arg += alphabet[pick(random)];
  return arg;
}

TEST(ArgumentProperty, AgentSplitGivesEveryListBack) {
  std::mt19937 random(17);  // NOLINT(cert-msc32-c,cert-msc51-cpp): every run repeats
  std::uniform_int_distribution<std::size_t> count(0, 5);
  for (int round = 0; round < 20000; ++round) {
    Args args;
    for (std::size_t n = count(random); n > 0; --n) args.push_back(RandomArgument(random));
    const std::string line = JoinArguments(args);
    ASSERT_EQ(AgentSplit(line), args) << "round " << round << ": " << line;
    // The agent puts the program first: the list also survives behind it.
    Args withProgram = {"prog.exe"};
    withProgram.insert(withProgram.end(), args.begin(), args.end());
    ASSERT_EQ(AgentSplit("prog.exe " + line), withProgram) << "round " << round;
  }
}

TEST(ArgumentProperty, BatchTextLeavesNoMetacharacterOutsideQuotes) {
  std::mt19937 random(18);  // NOLINT(cert-msc32-c,cert-msc51-cpp): every run repeats
  std::uniform_int_distribution<std::size_t> count(1, 4);
  int built = 0;
  for (int round = 0; round < 20000; ++round) {
    Args args;
    for (std::size_t n = count(random); n > 0; --n) args.push_back(RandomArgument(random));
    std::string text;
    std::string problem;
    bool refusable = false;
    for (const std::string& arg : args) {
      for (char c : arg) {
        const auto u = static_cast<unsigned char>(c);
        // This is the refusal rule restated independently: a double quote, a '%', or any control
        // character except tab. BatchArguments must refuse exactly these lists.
        refusable = refusable || c == '"' || c == '%' || (u < 0x20 && c != '\t');
      }
    }
    ASSERT_EQ(BatchArguments(args, &text, &problem), !refusable) << problem;
    if (refusable) continue;
    ++built;
    ASSERT_EQ(MetaOutsideQuotes(text), std::string::npos) << "round " << round << ": " << text;
    ASSERT_EQ(BatchSplit(text), args) << "round " << round << ": " << text;
  }
  // Guards against the property passing trivially because nearly every random list was refused.
  EXPECT_GT(built, 1000);
}

TEST(BatchRule, BareQuotedOrRefusedWithTheArgumentNamed) {
  std::string text;
  std::string problem;
  ASSERT_TRUE(
      BatchArguments({"C:\\dir\\f.txt", "a b", "", "x&y", "!v!", "100", "09"}, &text, &problem));
  // Plain words stay bare. Words with blanks, metacharacters or '!', and the empty word, are
  // quoted. Digits such as "09" are left as written.
  EXPECT_EQ(text, "C:\\dir\\f.txt \"a b\" \"\" \"x&y\" \"!v!\" 100 09");
  // The argument is named as written, control characters shown escaped.
  const struct {
    std::string arg;
    const char* shown;
    const char* why;
  } refused[] = {{"say \"hi\"", "\"say \"hi\"\"", "double quote"},
                 {"50%", "\"50%\"", "a %"},
                 {"a\nb", "\"a\\x0Ab\"", "line break"},
                 {"cr\r", "\"cr\\x0D\"", "line break"},
                 {"bell\x07", "\"bell\\x07\"", "control character"},
                 {"unit\x1F", "\"unit\\x1F\"", "control character"}};
  for (const auto& r : refused) {
    EXPECT_FALSE(BatchArguments({"ok", r.arg}, &text, &problem)) << r.arg;
    // rfind with position 0 is a prefix test: the message must begin with the 1-based argument
    // number and its shown form.
    EXPECT_EQ(problem.rfind(std::string("argument 2, ") + r.shown + ", holds ", 0), 0U) << problem;
    EXPECT_NE(problem.find(r.why), std::string::npos) << problem;
  }
}

TEST(BatchRule, TheBatchFilesNameMustNotActOnCmd) {
  std::string problem;
  // Blanks and parentheses in the path are allowed. Any of the characters in the refused list
  // below makes the name unacceptable.
  EXPECT_TRUE(CheckBatchProgram("C:\\my dir\\run (1).bat", &problem));
  for (const char* name : {"a&b.bat", "a|b.bat", "a^b.cmd", "a%b.bat", "a\"b.bat", "<x.bat"}) {
    EXPECT_FALSE(CheckBatchProgram(name, &problem)) << name;
  }
}

TEST(BatchRule, BatchNamesAsTheFileSystemSeesThem) {
  const struct {
    const char* name;
    bool batch;
  } cases[] = {{"x.bat", true},          {"X.CMD", true},        {"x.bat.", true},
               {"x.bat  ", true},        {"x.bat::$DATA", true}, {"x.exe", false},
               {"x.batch", false},       {"bat", false},         {".bat", true},
               {"dir.bat\\x.exe", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBatchName(c.name), c.batch) << c.name;
}

TEST(TextRules, TheRuleFollowsTheFileFoundAndShellWins) {
  // The path the program was found at decides the rule ahead of the name as typed. An empty found
  // path falls back to the name, and the shell flag overrides both.
  EXPECT_EQ(RuleFor(false, "args", "C:\\d\\args.cmd"), TextRule::kBatch);
  EXPECT_EQ(RuleFor(false, "args.bat", ""), TextRule::kBatch);
  EXPECT_EQ(RuleFor(false, "tool", "C:\\d\\tool.exe"), TextRule::kCRuntime);
  EXPECT_EQ(RuleFor(true, "x.bat", "x.bat"), TextRule::kShell);
  std::string text;
  std::string problem;
  // Under the shell rule, the arguments are joined with single blanks exactly as given, inner
  // quotes and '&' included.
  ASSERT_TRUE(ArgumentText(TextRule::kShell, "echo", {"\"a  b\"", "&", "ver"}, &text, &problem));
  EXPECT_EQ(text, "\"a  b\" & ver");
  ASSERT_TRUE(ArgumentText(TextRule::kCRuntime, "t.exe", {"a b", "c\\"}, &text, &problem));
  // A trailing backslash on an unquoted argument is kept as it is. Only the argument with a blank
  // gets quotes.
  EXPECT_EQ(text, "\"a b\" c\\");
  EXPECT_FALSE(ArgumentText(TextRule::kBatch, "a&b.bat", {"x"}, &text, &problem));
}

}  // namespace
}  // namespace ntagent::host
