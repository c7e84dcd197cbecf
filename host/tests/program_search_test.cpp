// The program search against a made-up file set: the agent's order of
// places and extensions, its PATH walk, and where it stops.
#include "host/program_search.h"

#include <gtest/gtest.h>

#include <set>

namespace ntagent::host {
namespace {

TEST(ProgramSearch, FindsWhatTheAgentWouldStart) {
  const std::set<std::string> files = {
      ".\\tool.exe",         ".\\tool.com",        "W:\\job\\.\\args.cmd",
      "W:\\job\\sub\\x.bat", "C:\\bin\\run.bat",   "C:\\bin\\run.exe",
      "D:\\q d\\only.cmd",   "C:\\bin\\dotted.v2", "E:\\late.exe"};
  const FileExists exists = [&](const std::string& path) { return files.count(path) != 0; };
  const std::string path = "C:\\bin;;\"D:\\q d\";\"\";E:\\";
  const struct {
    const char* program;
    const char* workDir;
    const char* found;
  } cases[] = {
      {"tool", "", ".\\tool.com"},  // .com before .exe
      {"tool.exe", "", ".\\tool.exe"},
      {"args", "W:\\job", "W:\\job\\.\\args.cmd"},  // the working directory first
      {"sub\\x", "W:\\job", "W:\\job\\sub\\x.bat"},
      {"run", "", "C:\\bin\\run.exe"},    // .exe before .bat, in PATH
      {"only", "", "D:\\q d\\only.cmd"},  // quotes in PATH group and are dropped
      {"late", "", ""},                   // an empty element ("") ends the walk; runs of ; do not
      {"dotted.v2", "", "C:\\bin\\dotted.v2"},  // a dot: no extension tried
      {"dotted", "", ""},
      {"sub/x", "", ""},  // a name with '/' is not looked for in PATH
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindProgram(c.program, c.workDir, path, exists), c.found) << c.program;
  }
}

TEST(ProgramSearch, AnAbsoluteNameIsNotMovedIntoTheWorkingDirectory) {
  const std::set<std::string> files = {"C:\\a\\b.bat", "\\tools\\x.bat", "/tools/y.cmd",
                                       "\\tools\\z.exe"};
  const FileExists exists = [&](const std::string& path) { return files.count(path) != 0; };
  const struct {
    const char* program;
    const char* found;
  } cases[] = {
      {"C:\\a\\b", "C:\\a\\b.bat"},
      // Rooted on the working directory's drive, by either separator.
      {"\\tools\\x", "\\tools\\x.bat"},
      {"/tools/y", "/tools/y.cmd"},
      {"\\tools\\z.exe", "\\tools\\z.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindProgram(c.program, "C:\\work", "", exists), c.found) << c.program;
  }
}

// The agent's candidate buffer holds 259 characters: a PATH element and name
// of 260 are never tried, and the walk ends there.
TEST(ProgramSearch, ACandidateOf260CharactersEndsTheWalk) {
  const std::string element = "C:\\d";  // a separator is added after it
  const std::string fits(259 - element.size() - 1 - 4, 'n');
  const std::string over(fits.size() + 1, 'n');
  const std::set<std::string> files = {element + "\\" + fits + ".exe",
                                       element + "\\" + over + ".exe", "E:\\" + over + ".exe"};
  const FileExists exists = [&](const std::string& path) { return files.count(path) != 0; };
  EXPECT_EQ(FindProgram(fits + ".exe", "", element, exists), element + "\\" + fits + ".exe");
  EXPECT_EQ(FindProgram(over + ".exe", "", element + ";E:\\", exists), "");
}

}  // namespace
}  // namespace ntagent::host
