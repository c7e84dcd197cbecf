// A job's environment: changes applied to the host's own or to none, names
// compared as Windows compares them.
#include "host/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ntagent::host {
namespace {

using Entries = std::vector<std::string>;

TEST(Environment, ChangesApplyInOrderWhereTheNameStands) {
  // The host list holds both "Path" and "path", and a drive entry whose name starts with '='. This
  // lets the cases show case-insensitive names and names that begin with '='.
  const Entries host = {"=C:=C:\\w", "Path=C:\\bin", "TEMP=C:\\t", "path=C:\\dup", "Z=1"};
  const struct {
    const char* what;
    std::vector<EnvironmentChange> changes;
    Entries expected;
  } cases[] = {
      {"nothing", {}, host},
      // The first entry of a name is replaced in place, any later one goes.
      {"set", {{"PATH", "D:\\x", false}}, {"=C:=C:\\w", "PATH=D:\\x", "TEMP=C:\\t", "Z=1"}},
      {"new name at the end",
       {{"NEW", "v", false}},
       Entries{host[0], host[1], host[2], host[3], host[4], "NEW=v"}},
      {"remove every entry of the name", {{"path", "", true}}, {"=C:=C:\\w", "TEMP=C:\\t", "Z=1"}},
      {"remove what is not there", {{"NONE", "", true}}, host},
      {"a drive's directory",
       {{"=c:", "C:\\v", false}},
       {"=c:=C:\\v", "Path=C:\\bin", "TEMP=C:\\t", "path=C:\\dup", "Z=1"}},
      {"remove then set",
       {{"Z", "", true}, {"Z", "2", false}},
       {"=C:=C:\\w", "Path=C:\\bin", "TEMP=C:\\t", "path=C:\\dup", "Z=2"}},
      {"set empty",
       {{"TEMP", "", false}},
       {"=C:=C:\\w", "Path=C:\\bin", "TEMP=", "path=C:\\dup", "Z=1"}},
  };
  // ApplyChanges returns a new list, so every case starts from the same host entries.
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyChanges(host, c.changes), c.expected) << c.what;
  }
}

TEST(Environment, JobEntriesFromTheHostOrFromNone) {
  const Entries host = {"PATH=C:\\bin", "COMSPEC=C:\\cmd.exe"};
  JobEnvironment inherited;
  // A default JobEnvironment inherits the host's entries, and with no changes returns them
  // unchanged.
  EXPECT_EQ(JobEntries(inherited, host), host);
  inherited.changes.push_back({"COMSPEC", "D:\\sh.exe", false});
  EXPECT_EQ(JobEntries(inherited, host), (Entries{"PATH=C:\\bin", "COMSPEC=D:\\sh.exe"}));
  JobEnvironment empty;
  // Without inheritance, the result starts empty, and changes would be applied to nothing.
  empty.inherit = false;
  EXPECT_EQ(JobEntries(empty, host), Entries{});
  // Names here are compared without case. "a=2" replaces "A=1" at the position of the first entry
  // of that name, and the duplicate disappears.
  const Entries whole = {"A=1", "=D:=D:\\x", "B=", "a=2"};
  // Given whole, a later entry of a name replaces an earlier one.
  EXPECT_EQ(JobEntries(WholeEnvironment(whole), host), (Entries{"a=2", "=D:=D:\\x", "B="}));
}

TEST(Environment, NamesAndValues) {
  // The name ends at the first '=' after position 0. A leading '=' belongs to the name, and an
  // entry without '=' is all name.
  EXPECT_EQ(EntryName("PATH=C:\\a=b"), "PATH");
  EXPECT_EQ(EntryName("=C:=C:\\"), "=C:");
  EXPECT_EQ(EntryName("NOEQUALS"), "NOEQUALS");
  EXPECT_TRUE(SameName("Path", "pATH"));
  EXPECT_FALSE(SameName("PATH", "PATHEXT"));
  std::string value;
  ASSERT_TRUE(FindValue({"Pathext=.x", "path=C:\\a=b"}, "PATH", &value));
  EXPECT_EQ(value, "C:\\a=b");
  EXPECT_FALSE(FindValue({"PATHEXT=.x"}, "PATH", &value));
  std::string problem;
  EXPECT_TRUE(CheckName("=C:", &problem));
  EXPECT_FALSE(CheckName("", &problem));
  EXPECT_FALSE(CheckName("A=B", &problem));
  // A name holding a NUL is refused, since the block uses NUL as its entry separator.
  EXPECT_FALSE(CheckName(std::string("A\0B", 3), &problem));
  // Each entry is followed by a NUL and the block by one more. An empty list therefore gives two
  // NULs.
  EXPECT_EQ(EnvironmentBlock({}), std::string(2, '\0'));
  EXPECT_EQ(EnvironmentBlock({"A=1", "B=2"}), std::string("A=1\0B=2\0\0", 9));
}

}  // namespace
}  // namespace ntagent::host
