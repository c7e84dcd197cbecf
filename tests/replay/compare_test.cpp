// The comparison of the replay's halves: what counts as a difference, and
// which platform a rule may explain it on.
#include "compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observe.h"

namespace {

using replay::Hex;
using replay::Items;
using replay::Verdict;

// Builds a 1058-byte record that begins with "!WDX", with byte 1050 set to 1 and byte 1052 set to
// `status`, hexed as observations carry it. Record(0) and Record(0x0F) differ only at byte 1052,
// hence the expected "1052-1052 sim 00 real 0f".
std::string Record(unsigned char status) {
  std::string record(1058, '\0');
  record.replace(0, 4, "!WDX");
  record[1050] = '\x01';
  record[1052] = static_cast<char>(status);
  return Hex(record);
}

// One observation, with some of its items replaced.
std::string Observed(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Every observation starts from these seven items. Each change overwrites the value of every
  // item with its key, or is appended at the end when none has it. So {"exit", "513"} keeps the
  // order, while {"envchange", ...} lands last.
  std::vector<std::pair<std::string, std::string>> items = {{"exit", "0"},
                                                            {"record", Record(0)},
                                                            {"flag", "none"},
                                                            {"launched", "1"},
                                                            {"module", Hex("C:\\AGENT\\prog.exe")},
                                                            {"stdout", Hex("")},
                                                            {"flagafter", "none"}};
  for (const auto& change : changes) {
    bool replaced = false;
    for (auto& item : items) {
      if (item.first != change.first) continue;
      item.second = change.second;
      replaced = true;
    }
    if (!replaced) items.push_back(change);
  }
  std::string text;
  for (const auto& item : items) text += replay::Item(item.first, item.second);
  return text;
}

// A wine platform, with legacy deletion unless false is passed.
replay::Platform Wine(bool legacy = true) {
  replay::Platform platform;
  platform.wine = true;
  platform.legacyDelete = legacy;
  return platform;
}

// The simulated side carries "+A=1", so each real case but the environment one repeats it, leaving
// only the difference under test. A module path that differs only in letter case gives no line at
// all.
TEST(Compare, DifferencesAHostOrTheProgramCouldSee) {
  const Items sim = replay::ReadItems(Observed({{"envchange", Hex("+A=1")}}));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> real;
    std::vector<std::string> lines;
  } cases[] = {
      {"the image path in other case",
       {{"module", Hex("c:\\agent\\PROG.EXE")}, {"envchange", Hex("+A=1")}},
       {}},
      {"record bytes",
       {{"record", Record(0x0F)}, {"envchange", Hex("+A=1")}},
       {"  record: 1052-1052 sim 00 real 0f"}},
      {"an environment change each way",
       {{"envchange", Hex("+B=2")}},
       {"  envchange only simulated: '+A=1'", "  envchange only real: '+B=2'"}},
      {"a record the platform could not read",
       {{"record", "file"}, {"envchange", Hex("+A=1")}},
       {"  record: sim 1058 bytes, real file"}},
      {"a value only one side has",
       {{"envchange", Hex("+A=1")}, {"stderr", Hex("it's\r\n")}},
       {"  stderr: sim -, real 'it\\'s\\r\\n'"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replay::Differences(sim, replay::ReadItems(Observed(c.real)), 200), c.lines)
        << c.what;
}

// Each rule holds only with its feature in the set-up AND its difference.
TEST(Compare, WineRulesNeedTheFeatureAndItsDifference) {
  // The pending-deletion rule needs both a hold on the file and its removal in the set-up. The
  // cases below lose the rule when the hold is missing, or when the real side also differs in its
  // output.
  const std::string heldAndRemoved =
      "hold 7 " + Hex("C:\\JOBS\\job.rec") + "\nact rm " + Hex("C:\\JOBS\\job.rec") + "\n";
  // Its value is no path. The same name with "D:\WORK" as its value gets no rule, and neither does
  // a record that differs in another way (02 rather than 0F).
  const std::string driveVariable = "env " + Hex("=D:=WORK") + "\n";
  std::string wildRecord(1058, '\0');
  // Puts a name holding '>' at offset 22, the field flagNamed also fills. The rule accepts a
  // wildcard in the last name or right after a drive, but not one inside a folder name.
  wildRecord.replace(22, 12, "C:\\JOBS\\job>");
  const std::string wildFlag = "record f " + Hex(wildRecord) + "\n";
  // A drive alone takes its rule only when the simulation exits 1 and the real side 515; "C:x" and
  // "C:\" do not count as a drive alone.
  auto flagNamed = [](const std::string& name) {
    std::string record(1058, '\0');
    record.replace(22, name.size(), name);
    return "record f " + Hex(record) + "\n";
  };
  struct Case {
    const char* what;
    std::string setup;
    std::vector<std::pair<std::string, std::string>> sim;
    std::vector<std::pair<std::string, std::string>> real;
    // Empty where no rule may explain the difference. For the wildcard rule, one side exits 515
    // and the other 0 or 1: both found, or neither with other differences, gets no rule.
    std::string rule;
  } cases[] = {
      {"pending deletion",
       heldAndRemoved,
       {{"exit", "513"}},
       {{"exit", "0"}},
       "opening a file whose deletion is pending"},
      {"pending deletion without the hold",
       "act rm " + Hex("C:\\JOBS\\job.rec") + "\n",
       {{"exit", "513"}},
       {{"exit", "0"}},
       ""},
      {"pending deletion and output too",
       heldAndRemoved,
       {{"exit", "513"}},
       {{"exit", "0"}, {"stdout", Hex("x")}},
       ""},
      {"a per-drive variable",
       driveVariable,
       {{"record", Record(0x01)}},
       {{"record", Record(0x0F)}},
       "a per-drive variable that is no path"},
      {"a per-drive variable, another detail",
       driveVariable,
       {{"record", Record(0x01)}},
       {{"record", Record(0x02)}},
       ""},
      {"a per-drive variable that is a path",
       "env " + Hex("=D:=D:\\WORK") + "\n",
       {{"record", Record(0x01)}},
       {{"record", Record(0x0F)}},
       ""},
      {"wildcards", wildFlag, {{"exit", "515"}}, {{"exit", "0"}}, "DOS wildcards in a search"},
      {"wildcards, the other way",
       wildFlag,
       {{"exit", "1"}},
       {{"exit", "515"}},
       "DOS wildcards in a search"},
      {"wildcards, both found", wildFlag, {{"exit", "0"}}, {{"exit", "1"}}, ""},
      {"wildcards, neither found",
       wildFlag,
       {{"exit", "515"}, {"stdout", Hex("x")}},
       {{"exit", "515"}},
       ""},
      {"wildcards only in a folder",
       flagNamed("C:\\J<BS\\job.flg"),
       {{"exit", "1"}},
       {{"exit", "515"}},
       ""},
      {"wildcards after a drive",
       flagNamed("C:<"),
       {{"exit", "1"}},
       {{"exit", "515"}},
       "DOS wildcards in a search"},
      {"no wildcards", flagNamed("C:\\JOBS\\job.flg"), {{"exit", "1"}}, {{"exit", "515"}}, ""},
      {"a drive alone",
       flagNamed("c:"),
       {{"exit", "1"}},
       {{"exit", "515"}},
       "a drive's name alone as a search"},
      {"a drive alone found by wine", flagNamed("C:"), {{"exit", "515"}}, {{"exit", "1"}}, ""},
      {"a drive and a name", flagNamed("C:x"), {{"exit", "1"}}, {{"exit", "515"}}, ""},
      {"a drive's root", flagNamed("C:\\"), {{"exit", "1"}}, {{"exit", "515"}}, ""},
  };
  // WineDifference takes set-up lines as "key value" strings, so the text is split with Lines and
  // joined again without its newlines.
  for (const Case& c : cases) {
    std::vector<std::string> setup;
    for (const replay::Line& line : replay::Lines(c.setup))
      setup.push_back(line.key + " " + line.value);
    EXPECT_EQ(replay::WineDifference(setup, replay::ReadItems(Observed(c.sim)),
                                     replay::ReadItems(Observed(c.real))),
              c.rule)
        << c.what;
  }
}

TEST(Compare, AVerdictDependsOnThePlatform) {
  const std::vector<std::string> held = {"hold 7 " + Hex("C:\\JOBS\\job.flg"),
                                         "act rm " + Hex("C:\\JOBS\\job.rec")};
  const Items windows = replay::ReadItems(Observed({{"exit", "513"}}));
  const Items legacy = replay::ReadItems(Observed({{"exit", "513"}, {"flag", "file"}}));
  const std::string asLegacy = Observed({{"exit", "513"}, {"flag", "file"}});
  const std::string asLegacyOnWine = Observed({{"exit", "0"}, {"flag", "file"}});
  // windows10 keeps the Platform defaults, and olderWindows only turns on legacyDelete. The legacy
  // reason is given only where legacyDelete is set, and the pending-deletion rule only under wine.
  replay::Platform windows10;
  replay::Platform olderWindows;
  olderWindows.legacyDelete = true;
  struct Case {
    const char* what;
    const std::string* real;
    replay::Platform platform;
    Verdict::Kind kind;
    std::string reason;
  } cases[] = {
      {"not run", nullptr, Wine(), Verdict::kNotRun, ""},
      {"legacy deletion on wine", &asLegacy, Wine(), Verdict::kDiffer,
       "a held file deleted with legacy semantics"},
      {"legacy deletion measured on Windows", &asLegacy, olderWindows, Verdict::kDiffer,
       "a held file deleted with legacy semantics"},
      {"legacy deletion where POSIX was measured", &asLegacy, windows10, Verdict::kDiffer, ""},
      {"legacy deletion and a pending one on wine", &asLegacyOnWine, Wine(), Verdict::kDiffer,
       "a held file deleted with legacy semantics, and opening a file whose deletion is pending"},
      {"a wine rule on Windows", &asLegacyOnWine, olderWindows, Verdict::kDiffer, ""},
  };
  for (const Case& c : cases) {
    // The real text is null, or matches the second simulated observation either as it is or with
    // exit 0.
    const Verdict verdict = replay::Judge(held, windows, legacy, c.real, c.platform);
    EXPECT_EQ(verdict.kind, c.kind) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
  }
  // A skip makes the scenario unsettable, and a set-up failure hands its hexed text back, decoded,
  // as the reason.
  const std::string skipped = "skip needs-64-bit-windows\n";
  const std::string existing = "setupfail " + Hex("exists:C:\\x") + "\n";
  EXPECT_EQ(replay::Judge(held, windows, legacy, &skipped, Wine()).kind, Verdict::kNotSettable);
  EXPECT_EQ(replay::Judge(held, windows, legacy, &existing, Wine()).reason, "exists:C:\\x");
}

TEST(Compare, ThePlatformFileSaysWineAndHowItDeletes) {
  // CRLF endings are accepted, and every line read is kept in `lines`.
  const replay::Platform wine =
      replay::ReadPlatform("platform wine 8.0\r\nwidth 64-bit\r\ndeletes legacy\r\n");
  EXPECT_TRUE(wine.wine);
  EXPECT_TRUE(wine.legacyDelete);
  EXPECT_EQ(wine.lines.size(), 3U);
  const replay::Platform windows = replay::ReadPlatform("platform windows\ndeletes posix\n");
  EXPECT_FALSE(windows.wine);
  EXPECT_FALSE(windows.legacyDelete);
}

}  // namespace
