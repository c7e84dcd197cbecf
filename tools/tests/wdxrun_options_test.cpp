// wdxrun's command line: options, then the job's environment as env takes
// it (-i, -u NAME, NAME=VALUE words), then the program and its arguments.
#include "wdxrun_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wdxrun {
namespace {

using Words = std::vector<std::string>;

// The environment's changes as short texts: "+NAME=VALUE" or "-NAME".
Words Changes(const Options& options) {
  Words out;
  for (const ntagent::host::EnvironmentChange& change : options.environment.changes) {
    out.push_back(change.remove ? "-" + change.name : "+" + change.name + "=" + change.value);
  }
  return out;
}

ParseResult Parse(Words words, Options* options, std::string* problem) {
  words.insert(words.begin(), "wdxrun");
  return ParseOptions(words, options, problem);
}

TEST(WdxrunOptions, EnvironmentForms) {
  const struct {
    Words argv;
    bool inherit;
    Words changes;
    Words program;  // the program and its arguments
  } cases[] = {
      {{"A=1", "prog", "x"}, true, {"+A=1"}, {"prog", "x"}},
      {{"-u", "PATH", "A=1", "B=", "prog"}, true, {"-PATH", "+A=1", "+B="}, {"prog"}},
      {{"-uPATH", "--unset=TEMP", "--unset", "TMP", "prog"},
       true,
       {"-PATH", "-TEMP", "-TMP"},
       {"prog"}},
      {{"-i", "A=1", "prog"}, false, {"+A=1"}, {"prog"}},
      {{"--ignore-environment", "prog"}, false, {}, {"prog"}},
      // -i starts from nothing, so what was removed before it is moot.
      {{"-u", "A", "-i", "B=2", "prog"}, false, {"+B=2"}, {"prog"}},
      // A drive's directory variable: its name begins with '='.
      {{"=C:=C:\\w", "prog"}, true, {"+=C:=C:\\w"}, {"prog"}},
      // The value is everything after the first '=' past the name.
      {{"--dir", "C:\\x", "A=b=c", "prog", "B=2"}, true, {"+A=b=c"}, {"prog", "B=2"}},
      // After "--" every word is the program's.
      {{"--", "A=1", "prog"}, true, {}, {"A=1", "prog"}},
      {{"A=1", "--", "B=2", "-x"}, true, {"+A=1"}, {"B=2", "-x"}},
      // Options end at the first NAME=VALUE word, as env's do.
      {{"A=1", "-i", "prog"}, true, {"+A=1"}, {"-i", "prog"}},
  };
  for (const auto& c : cases) {
    Options options;
    std::string problem;
    const std::string shown = ::testing::PrintToString(c.argv);
    ASSERT_EQ(Parse(c.argv, &options, &problem), ParseResult::kRun) << shown << ": " << problem;
    EXPECT_EQ(options.environment.inherit, c.inherit) << shown;
    EXPECT_EQ(Changes(options), c.changes) << shown;
    EXPECT_EQ(options.words, c.program) << shown;
  }
}

TEST(WdxrunOptions, OtherOptionsKeepTheirMeaning) {
  Options options;
  std::string problem;
  ASSERT_EQ(Parse({"--shell", "--json", "--debug", "--dir=C:\\w", "--agent", "a.exe",
                   "--timeout=1.5m", "-u", "X", "cmd", "/c", "ver"},
                  &options, &problem),
            ParseResult::kRun)
      << problem;
  EXPECT_TRUE(options.shell && options.json && options.debug);
  EXPECT_EQ(options.dir, "C:\\w");
  EXPECT_EQ(options.agent, "a.exe");
  EXPECT_EQ(options.timeoutMs, 90000U);
  EXPECT_EQ(Changes(options), Words{"-X"});
  EXPECT_EQ(options.words, (Words{"cmd", "/c", "ver"}));
  Options help;
  EXPECT_EQ(Parse({"-u", "X", "-h", "prog"}, &help, &problem), ParseResult::kHelp);
}

TEST(WdxrunOptions, MisuseIsNamed) {
  const struct {
    Words argv;
    const char* problem;  // a part of the message
  } cases[] = {
      {{"-u"}, "-u needs a value"},
      {{"--unset"}, "--unset needs a value"},
      {{"-u", "A=B", "prog"}, "-u: \"A=B\" is no environment variable name"},
      {{"--unset=", "prog"}, "--unset: an environment variable needs a name"},
      {{"=x", "prog"}, "\"=x\" sets no environment variable"},
      {{"A=1", "=", "prog"}, "\"=\" sets no environment variable"},
      {{"A=1"}, "no program given"},
      {{"A=1", "--"}, "no program given"},
      {{"-ix", "prog"}, "unknown option -ix"},
      {{"--ignore-environment=1", "prog"}, "--ignore-environment takes no value"},
      {{"--timeout", "soon", "prog"}, "--timeout takes seconds"},
  };
  for (const auto& c : cases) {
    Options options;
    std::string problem;
    const std::string shown = ::testing::PrintToString(c.argv);
    EXPECT_EQ(Parse(c.argv, &options, &problem), ParseResult::kMisuse) << shown;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << shown << ": " << problem;
  }
}

}  // namespace
}  // namespace wdxrun
