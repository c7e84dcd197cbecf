// The folder guard is entered only on the line its starter writes: a line
// that names a folder the guard must not delete, or holds the guard word
// anywhere but first, is not a guard request.
#include "host/folder_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace ntagent::host {
namespace {

// The trailing backslash lets Folder append a name and another backslash, giving paths of the form
// Temp\name\.
constexpr const char* kTemp = "C:\\Users\\me\\AppData\\Local\\Temp\\";
// 0x1a2b is 6699 in decimal. The command lines below give the owner in decimal, while folder names
// carry it in lower-case hex, as in "wdx1a2b".
constexpr std::uint32_t kOwner = 0x1a2b;

std::string Folder(const std::string& name) {
  return kTemp + name + "\\";
}

TEST(FolderGuard, TheStartersOwnLineIsARequest) {
  GuardRequest written;
  written.owner = kOwner;
  written.agent = 4242;
  // Using 0xffffffff as the middle part gives the longest name, so the round trip covers the
  // widest part the guard must accept.
  written.folder = Folder(JobFolderName(kJobFolderPrefix, kOwner, 0xffffffffU, 0));
  for (const std::string program : {"\"C:\\Program Files\\wdx\\wdxrun.exe\"", "wdxrun.exe"}) {
    // GuardArguments writes everything after the program word. Both a quoted path with blanks and
    // a bare name are tried as that word.
    const std::string line = program + " " + GuardArguments(written);
    GuardRequest parsed;
    ASSERT_TRUE(ParseGuardCommandLine(line, kTemp, &parsed)) << line;
    EXPECT_EQ(parsed.owner, written.owner);
    EXPECT_EQ(parsed.agent, written.agent);
    EXPECT_EQ(parsed.folder, written.folder);
  }
}

TEST(FolderGuard, AnyOtherLineIsNot) {
  const std::string good = Folder("wdx1a2b-3c-0");
  // The closing backslash is doubled so that the command-line split does not read it together with
  // the closing quote as an escaped quote.
  const std::string quoted = "\"" + good + "\\\"";  // as the starter quotes it
  const std::string head = "\"wdxrun.exe\" --ntagent-host-folder-guard ";
  const struct {
    const char* why;
    std::string line;
  } cases[] = {
      {"the guard word among a program's arguments",
       "\"wdxrun.exe\" -- cmd /c echo --ntagent-host-folder-guard 1 2 \"" + Folder("wdx demo") +
           "\""},
      {"the guard word after an option",
       "\"wdxrun.exe\" --json --ntagent-host-folder-guard 6699 2 " + quoted},
      {"a folder that is not a job folder", head + "6699 2 \"" + Folder("wdx demo") + "\\\""},
      {"a job folder of another owner", head + "6698 2 " + quoted},
      {"another prefix", head + "6699 2 \"" + Folder("abc1a2b-3c-0") + "\\\""},
      {"a folder below a job folder", head + "6699 2 \"" + Folder("wdx1a2b-3c-0\\sub") + "\\\""},
      {"a parent step", head + "6699 2 \"" + kTemp + "wdx1a2b-3c-0\\..\\..\\\""},
      {"outside the temporary folder", head + "6699 2 \"C:\\wdx1a2b-3c-0\\\\\""},
      {"the temporary folder itself", head + "6699 2 \"" + kTemp + "\\\""},
      {"upper-case digits", head + "6699 2 \"" + Folder("wdx1A2B-3c-0") + "\\\""},
      {"a leading zero in the name", head + "6699 2 \"" + Folder("wdx1a2b-03c-0") + "\\\""},
      {"a part too long", head + "6699 2 \"" + Folder("wdx1a2b-123456789-0") + "\\\""},
      {"a part missing", head + "6699 2 \"" + Folder("wdx1a2b-3c") + "\\\""},
      {"no trailing backslash", head + "6699 2 \"" + kTemp + "wdx1a2b-3c-0\""},
      {"unquoted", head + "6699 2 " + good},
      {"text after the folder", head + "6699 2 " + quoted + " x"},
      {"two blanks", head + "6699  2 " + quoted},
      {"a tab", "\"wdxrun.exe\"\t--ntagent-host-folder-guard 6699 2 " + quoted},
      {"a leading zero in a process id", head + "06699 2 " + quoted},
      {"a process id of 0", head + "6699 0 " + quoted},
      {"a process id over 32 bits", head + "6699 4294967296 " + quoted},
      {"a signed process id", head + "+6699 2 " + quoted},
      {"the guard word alone", "\"wdxrun.exe\" --ntagent-host-folder-guard"},
      {"the guard word as the program", "--ntagent-host-folder-guard 6699 2 " + quoted},
      {"an unclosed program word", "\"wdxrun.exe --ntagent-host-folder-guard 6699 2 " + quoted},
  };
  GuardRequest parsed;
  // This baseline line must parse. Each case below differs from it in one thing, so each refusal
  // is due to that one thing.
  ASSERT_TRUE(ParseGuardCommandLine(head + "6699 2 " + quoted, kTemp, &parsed));
  for (const auto& c : cases) {
    // Reset before each case, so that the empty-folder check shows a refused parse leaves no
    // folder behind.
    parsed = GuardRequest();
    EXPECT_FALSE(ParseGuardCommandLine(c.line, kTemp, &parsed)) << c.why << ": " << c.line;
    EXPECT_TRUE(parsed.folder.empty()) << c.why;
  }
}

TEST(FolderGuard, JobFolderNamesAreWhatTheGuardAccepts) {
  for (const std::uint32_t value : {0U, 1U, 0x10U, 0xffffffffU}) {
    // An owner of 0 is replaced by 1, because a process id of 0 is refused. The other values,
    // including 0xffffffff, go into every part of the name.
    const std::string name = JobFolderName(kJobFolderPrefix, value == 0 ? 1 : value, value, value);
    GuardRequest written;
    written.owner = value == 0 ? 1 : value;
    written.agent = 1;
    written.folder = Folder(name);
    GuardRequest parsed;
    EXPECT_TRUE(ParseGuardCommandLine("x " + GuardArguments(written), kTemp, &parsed)) << name;
  }
  // Each number appears in lower-case hex without leading zeros, joined by hyphens after the
  // prefix.
  EXPECT_EQ(JobFolderName("wdx", 0x1a2b, 0x3c, 0), "wdx1a2b-3c-0");
}

}  // namespace
}  // namespace ntagent::host
