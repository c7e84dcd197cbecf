// The UTF-8 agents (ntagent-utf8.exe, ntagent64-utf8.exe) under wine, driven
// as a host drives them: a record written in UTF-8 whose program, arguments,
// working directory and flag file are in several scripts reaches a program
// that reads the wide API intact; wdxrun --utf8 does the same from its own
// words; and a copy whose manifest the system does not honour refuses the job
// before it touches the record or the flag file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/code_page.h"

namespace e2e {
namespace {

constexpr std::int32_t kProbeExit = 7;

std::wstring W(const std::string& utf8) {
  return host::WideFromUtf8(utf8);
}

bool ExistsW(const std::string& utf8) {
  return GetFileAttributesW(W(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the wide probe reported, each value as UTF-8.
struct WideReport {
  bool found = false;
  std::string cmdline;
  std::vector<std::string> argv;
  std::string cwd;
  std::string module;
};

WideReport ReadWideReport(const std::string& path) {
  WideReport report;
  for (const ProbeReport& block : ReadProbeReports(path, "--- wide probe")) {
    report.found = true;
    for (const auto& [key, hex] : block.entries) {
      const std::string value = FromHex(hex);
      if (key == "cmdline") report.cmdline = value;
      if (key == "cwd") report.cwd = value;
      if (key == "module") report.module = value;
      if (key.compare(0, 4, "argv") == 0) report.argv.push_back(value);
    }
  }
  return report;
}

// A text for a test's report: printable ASCII and UTF-8 as they are, other
// bytes as \xNN.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string ShownList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", \"" : "\"") + Shown(items[i]) + "\"";
  return out + "]";
}

class Utf8Test : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // The job folder is named in the ANSI code page by the host library.
    for (char c : folder_) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << folder_;
    wideOut_ = folder_ + "wide.txt";
  }

  void TearDown() override {
    // What the tests made below the job folder; the folder itself goes after.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->second) {
        RemoveDirectoryW(W(it->first).c_str());
      } else {
        SetFileAttributesW(W(it->first).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(W(it->first).c_str());
      }
    }
    JobTest::TearDown();
  }

  void MakeDirW(const std::string& path) {
    ASSERT_TRUE(CreateDirectoryW(W(path).c_str(), nullptr))
        << Shown(path) << ": error " << GetLastError();
    made_.emplace_back(path, true);
  }
  void CopyWideProbe(const std::string& path) {
    ASSERT_TRUE(CopyFileW(W(Paths().wideProbe).c_str(), W(path).c_str(), FALSE))
        << Shown(path) << ": error " << GetLastError();
    made_.emplace_back(path, false);
  }
  void MakeFlagW(const std::string& path) {
    HANDLE file = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Shown(path) << ": error " << GetLastError();
    CloseHandle(file);
    made_.emplace_back(path, false);
  }

  RunResult RunWide() {
    RunOptions options;
    options.environment = {"WIDEPROBE_OUT=" + wideOut_,
                           "WIDEPROBE_EXIT=" + std::to_string(kProbeExit)};
    return Run(options);
  }

  std::string wideOut_;
  std::vector<std::pair<std::string, bool>> made_;  // path, whether a folder
};

// --- Names and arguments in many scripts ------------------------------------

// One job: the probe copied into a working directory of the row's name, as
// the row's program (named bare, found by the agent's search there), the flag
// file beside the record, and the row's arguments.
struct NameRow {
  const char* name;
  std::string dir;
  std::string program;  // without ".exe"
  std::string flag;
  std::vector<std::string> args;
  // The directory, the flag file's path and the argument text each filled
  // to exactly 255 bytes, the most a field holds, with the row's characters.
  bool fill = false;
};

// `path` grown to exactly `bytes` bytes before `tail` with copies of `unit`,
// then 'x' for what no whole copy fits.
std::string FilledTo(std::string path, const std::string& unit, const std::string& tail,
                     std::size_t bytes) {
  while (path.size() + unit.size() + tail.size() <= bytes) path += unit;
  while (path.size() + tail.size() < bytes) path += 'x';
  return path + tail;
}

class Utf8NamesTest : public Utf8Test, public ::testing::WithParamInterface<NameRow> {};

TEST_P(Utf8NamesTest, TheProgramReceivesEveryCharacterInItsDirectory) {
  const NameRow& row = GetParam();
  std::string dir = folder_ + row.dir;
  std::string flag = folder_ + row.flag;
  std::vector<std::string> args = row.args;
  if (row.fill) {
    dir = FilledTo(dir, "Ж", "", 255);
    flag = FilledTo(folder_, "旗", row.flag, 255);
    args = {FilledTo("", "日", "", 255)};
  }
  MakeDirW(dir);
  CopyWideProbe(dir + "\\" + row.program + ".exe");
  MakeFlagW(flag);
  JobRecord record = host::NewRecord();
  const host::Job job{row.program, host::JoinArguments(args), dir, false};
  std::string problem;
  ASSERT_TRUE(host::EncodeJob(job, flag, &record, &problem)) << problem;
  if (row.fill) {
    ASSERT_EQ(dir.size(), 255U);
    ASSERT_EQ(flag.size(), 255U);
    ASSERT_EQ(job.arguments.size(), 255U);
  }
  WriteJob(record, false);

  const RunResult run = RunWide();
  EXPECT_EQ(run.outcome.agentExitCode, 0U) << run.stderrText;
  EXPECT_TRUE(run.outcome.flagDeleted);
  EXPECT_FALSE(ExistsW(flag));
  ASSERT_TRUE(run.outcome.recordReadable);
  EXPECT_EQ(run.outcome.record.lErrorCode, AGENT_OK);
  EXPECT_EQ(run.outcome.record.lExitCode, kProbeExit);
  const WideReport got = ReadWideReport(wideOut_);
  ASSERT_TRUE(got.found) << "the probe did not run: " << run.stderrText;
  std::vector<std::string> expected = {row.program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(got.argv, expected) << ShownList(got.argv);
  EXPECT_EQ(got.cmdline, row.program + " " + job.arguments) << Shown(got.cmdline);
  EXPECT_EQ(got.cwd, dir) << Shown(got.cwd);
  EXPECT_EQ(got.module, dir + "\\" + row.program + ".exe") << Shown(got.module);
  // For the report: what the program received.
  std::printf(
      "[ utf8 names ] %s: program \"%s\" in \"%s\", flag \"%s\" (%s); received argv %s, "
      "cwd \"%s\", exit code %d\n",
      row.name, Shown(row.program).c_str(), Shown(got.cwd).c_str(), Shown(flag).c_str(),
      run.outcome.flagDeleted ? "deleted" : "left", ShownList(got.argv).c_str(),
      Shown(got.cwd).c_str(), static_cast<int>(run.outcome.record.lExitCode));
}

const NameRow kNameRows[] = {
    {"Cyrillic", "Игорь", "проба", "флаг.flg", {"Жук", "два слова", "日本"}},
    {"Greek", "Ωμέγα", "δοκιμή", "σημαία.flg", {"αβγ δεζ", "\"Ωμέγα\"", "ά\\"}},
    {"CJK", "日本語 フォルダ", "試験", "旗.flg", {"日本", "中文 字", "한국어"}},
    // U+1F600, and U+1F44D with a skin tone (U+1F3FD): surrogate pairs.
    {"Emoji", "😀 x", "probe😀", "😀.flg", {"😀", "a😀b", "👍🏽"}},
    // e and n with combining marks (U+0301, U+0303, U+0308 U+0304), which no
    // step may compose into é or ñ.
    {"CombiningMarks",
     "e\xCC\x81te\xCC\x81",
     "cafe\xCC\x81",
     "n\xCC\x83.flg",
     {"e\xCC\x81", "a\xCC\x88\xCC\x84 o\xCC\x88"}},
    // The working directory, the flag file's path and the argument text of
    // exactly 255 bytes each (Cyrillic, CJK): the record holds no more.
    {"Fields255Bytes", "", "проба", ".flg", {}, true},
};
INSTANTIATE_TEST_SUITE_P(Scripts, Utf8NamesTest, ::testing::ValuesIn(kNameRows), CaseName());

// --- wdxrun --utf8 -----------------------------------------------------------

struct WdxRun {
  std::uint32_t exitCode = 0;
  std::string out;
  std::string err;
};

class WdxrunUtf8Test : public Utf8Test {
 protected:
  // wdxrun with `words` as UTF-16 (CreateProcessW), as a shell that can type
  // any character gives them; the words are UTF-8 here, `raw` is appended to
  // the wide command line as it is.
  WdxRun Wdxrun(const std::vector<std::string>& words, const std::wstring& raw = L"") {
    std::wstring line = W(host::QuoteAlways(Paths().wdxrun) + " " + host::JoinArguments(words));
    line += raw;
    const WideRun run = RunWideCommand(
        line,
        host::EnvironmentBlock(AgentEnvironment(
            {"WIDEPROBE_OUT=" + wideOut_, "WIDEPROBE_EXIT=" + std::to_string(kProbeExit)}, false)));
    EXPECT_TRUE(run.started) << "cannot start " << Paths().wdxrun;
    return {run.exitCode, run.out, run.err};
  }
};

TEST_F(WdxrunUtf8Test, PassesNamesAndArgumentsInAnyLanguage) {
  const std::string dir = folder_ + "Игорь 日本";
  MakeDirW(dir);
  CopyWideProbe(dir + "\\проба.exe");
  const std::vector<std::string> args = {"Жук", "два слова", "日本", "😀", "e\xCC\x81", ""};
  std::vector<std::string> words = {"--utf8", "--agent", Paths().agent, "--dir", dir, "проба"};
  words.insert(words.end(), args.begin(), args.end());
  const WdxRun run = Wdxrun(words);
  EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(kProbeExit)) << run.err;
  EXPECT_EQ(run.out, "ran: exit code 7\r\n");
  const WideReport got = ReadWideReport(wideOut_);
  ASSERT_TRUE(got.found) << run.out << run.err;
  std::vector<std::string> expected = {"проба"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(got.argv, expected) << ShownList(got.argv);
  EXPECT_EQ(got.cwd, dir) << Shown(got.cwd);
}

TEST_F(WdxrunUtf8Test, NamesAFolderOutsideTheAnsiCodePageInItsJson) {
  const WdxRun run =
      Wdxrun({"--utf8", "--json", "--agent", Paths().agent, "--dir", folder_ + "Нет", "проба"});
  EXPECT_EQ(run.exitCode, 125U) << run.err;
  EXPECT_NE(run.out.find("\"agentExitCode\":516"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\\u041d\\u0435\\u0442 could not be entered"), std::string::npos)
      << run.out;
}

TEST_F(WdxrunUtf8Test, RefusesOnlyAnUnpairedSurrogate) {
  const WdxRun run = Wdxrun({"--utf8", "--agent", Paths().agent, Paths().wideProbe, "ok"},
                            L" a\xD83D"
                            L"b");
  EXPECT_EQ(run.exitCode, 125U);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("argument 2, \"a\\ud83db\","), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("unpaired surrogate"), std::string::npos) << run.err;
  EXPECT_FALSE(ReadWideReport(wideOut_).found) << "the probe ran";
}

// --- A system that does not honour the manifest ------------------------------

// The agent's manifest asks for the UTF-8 code page with this element; a
// copy whose value the system does not know (as a Windows before 10 version
// 1903 knows no such element) runs in the system's ANSI code page.
constexpr char kCodePageSetting[] = ">UTF-8</activeCodePage>";
constexpr char kUnknownSetting[] = ">UTF-0</activeCodePage>";

TEST_F(Utf8Test, AgentInTheAnsiCodePageEndsBeforeTheRecordWith518) {
  std::string image;
  ASSERT_TRUE(host::ReadWholeFile(Paths().agent, &image));
  const std::size_t at = image.find(kCodePageSetting);
  ASSERT_NE(at, std::string::npos) << Paths().agent << " asks for no code page";
  image.replace(at, std::strlen(kUnknownSetting), kUnknownSetting);
  const std::string copy = folder_ + "agent-ansi-code-page.exe";
  ASSERT_TRUE(host::WriteWholeFile(copy, image));

  JobRecord record = ProbeRecord("a");
  record.lErrorCode = 0x12345678;
  WriteJob(record);
  const std::string host = ReadFile(record_);
  RunOptions options;
  options.agent = copy;
  // In debug mode, with standard input open: it waits for no key.
  options.extraArguments = {"1"};
  options.input = Input::kHeldPipe;
  onStarted_ = [](HANDLE, HANDLE agent) {
    EXPECT_EQ(WaitForSingleObject(agent, 20000), WAIT_OBJECT_0) << "the agent waits for a key";
  };
  const RunResult run = Run(options);

  const std::string ansiAgent = AgentWidth() == 64 ? "ntagent64.exe" : "ntagent.exe";
  EXPECT_EQ(run.outcome.agentExitCode, 518U);
  EXPECT_EQ(run.stderrText, "Korvane Agent error #518 : Windows runs this agent in code page " +
                                std::to_string(GetACP()) +
                                ", not UTF-8.\r\nThe UTF-8 agent needs Windows 10 version 1903 "
                                "or later; use " +
                                ansiAgent + " here.\r\n");
  EXPECT_EQ(ReadFile(record_), host);
  EXPECT_TRUE(host::PathExists(flag_));
  EXPECT_FALSE(run.outcome.flagDeleted);
  EXPECT_TRUE(run.probes.empty());
  std::printf("[ utf8 refusal ] code page %u: exit code %lu, standard error: %s\n", GetACP(),
              static_cast<unsigned long>(run.outcome.agentExitCode), Shown(run.stderrText).c_str());
}

}  // namespace
}  // namespace e2e
