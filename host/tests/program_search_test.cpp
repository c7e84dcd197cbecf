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
  const FileExists exists = [](const std::string& p) { return p == "C:\\a\\b.bat"; };
  EXPECT_EQ(FindProgram("C:\\a\\b", "W:\\job", "", exists), "C:\\a\\b.bat");
}

}  // namespace
}  // namespace ntagent::host
