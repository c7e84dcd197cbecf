// The UTF-8 agent against the simulated NT. In a code page other than UTF-8
// it ends before the job; in UTF-8 it is the ANSI agent with one call more.
// Every place that looks at single bytes (the agent's own argument split,
// the last-name rule, separators, drive colons, dots, blanks, quotes, PATH's
// ';', the environment's letter case, the switch back to its own directory)
// takes a UTF-8 character whole: none of its bytes is an ASCII byte, but a
// fault that dropped their top bit, or compared them as signed numbers,
// would see one. The names below are made of such characters.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/code_page.h"
#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;
using Texts = std::vector<std::string>;

// Characters whose second UTF-8 byte is an ASCII one with the top bit set
// (Syriac Alaph: its first byte is '\' | 0x80).
constexpr char kDotLike[] = "Ю";        // D0 AE: '.'
constexpr char kBlankLike[] = "Р";      // D0 A0: ' '
constexpr char kQuoteLike[] = "Т";      // D0 A2: '"'
constexpr char kSlashLike[] = "Я";      // D0 AF: '/'
constexpr char kColonLike[] = "к";      // D0 BA: ':'
constexpr char kSemiLike[] = "л";       // D0 BB: ';'
constexpr char kTabLike[] = "Љ";        // D0 89: tab
constexpr char kBackslashLike[] = "ܐ";  // DC 90: '\'
static_assert(sizeof kDotLike == 3 && kDotLike[1] == static_cast<char>('.' | 0x80), "Ю");
static_assert(sizeof kBlankLike == 3 && kBlankLike[1] == static_cast<char>(' ' | 0x80), "Р");
static_assert(sizeof kQuoteLike == 3 && kQuoteLike[1] == static_cast<char>('"' | 0x80), "Т");
static_assert(sizeof kSlashLike == 3 && kSlashLike[1] == static_cast<char>('/' | 0x80), "Я");
static_assert(sizeof kColonLike == 3 && kColonLike[1] == static_cast<char>(':' | 0x80), "к");
static_assert(sizeof kSemiLike == 3 && kSemiLike[1] == static_cast<char>(';' | 0x80), "л");
static_assert(sizeof kTabLike == 3 && kTabLike[1] == static_cast<char>('\t' | 0x80), "Љ");
static_assert(sizeof kBackslashLike == 3 && kBackslashLike[0] == static_cast<char>('\\' | 0x80),
              "ܐ");

std::string S(const char* text) {
  return text;
}

constexpr nt::u32 kProgramExit = 7;

Texts ArgsOf(sim::Op op) {
  Texts args;
  for (const sim::Call& call : sim::CallsOf({op})) args.push_back(call.arg);
  return args;
}

// The agent of a flavour, to its exit.
nt::u32 RunFlavour(bool utf8) {
  return RunAgentProcess(utf8 ? agent_scenario::Flavour::kUtf8 : agent_scenario::Flavour::kAnsi);
}

class Utf8AgentTest : public AgentRunTest {
 protected:
  void SetUp() override {
    sim::SetCodePage(nt::kCodePageUtf8);
    AgentRunTest::SetUp();
  }
  void TearDown() override { sim::SetCodePage(sim::kCodePageWestern); }

  nt::u32 RunUtf8Job(const Job& job) {
    WriteJob(job);
    CreateFlag();
    return RunFlavour(true);
  }
};

// --- A Windows that ignores the manifest -----------------------------------

struct CodePageCase {
  const char* name;
  nt::u32 codePage;
};

class RefusedCodePageTest : public AgentRunTest,
                            public ::testing::WithParamInterface<CodePageCase> {
 protected:
  void TearDown() override { sim::SetCodePage(sim::kCodePageWestern); }
};

TEST_P(RefusedCodePageTest, EndsBeforeTheRecordWithItsOwnCodeAndMessage) {
  sim::SetCodePage(GetParam().codePage);
  Job job;
  job.execProg = S("прог") + kDotLike;
  WriteJob(job);
  CreateFlag();
  const std::string host = *sim::ReadFile(kRecordPath);
  sim::AddProgram(S("C:\\AGENT\\прог") + kDotLike + ".exe", kProgramExit);
  // In debug mode too, and with keys waiting: it asks for none.
  sim::SetCommandLine(std::string("ntagent.exe ") + kRecordPath + " 1");
  sim::SetStdin(sim::Input{sim::Stream::Console, "\n\n", true, 0});

  EXPECT_EQ(RunFlavour(true), 518U);
  EXPECT_EQ(AGENT_ERR_CODE_PAGE, 518);
  EXPECT_EQ(sim::StderrText(), "Korvane Agent error #518 : Windows runs this agent in code page " +
                                   std::to_string(GetParam().codePage) +
                                   ", not UTF-8.\r\nThe UTF-8 agent needs Windows 10 version "
                                   "1903 or later; use ntagent.exe here.\r\n");
  EXPECT_EQ(sim::ReadFile(kRecordPath), host);
  EXPECT_TRUE(sim::Exists(kFlagPath));
  EXPECT_TRUE(sim::Launches().empty());
  EXPECT_EQ(sim::StdinRemaining(), "\n\n");
  EXPECT_EQ(sim::Calls().front().op, sim::Op::GetACP);
  EXPECT_TRUE(
      sim::CallsOf({sim::Op::CreateFileA, sim::Op::GetFileAttributesA, sim::Op::FindFirstFileA,
                    sim::Op::DeleteFileA, sim::Op::SetCurrentDirectoryA, sim::Op::CreateProcessA,
                    sim::Op::GetCommandLineA, sim::Op::GetEnvironmentBlock, sim::Op::ReadFile,
                    sim::Op::HeapAlloc})
          .empty());
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

// The Western page; the Cyrillic one, in which these names would read as
// other letters; and Shift-JIS, whose second bytes include '\'.
const CodePageCase kRefusedCodePages[] = {
    {"Western 1252", 1252},
    {"Cyrillic 1251", 1251},
    {"Japanese 932", 932},
};
INSTANTIATE_TEST_SUITE_P(CodePages, RefusedCodePageTest, ::testing::ValuesIn(kRefusedCodePages),
                         unit_test::CaseName());

// --- In UTF-8: the ANSI agent's run, after one look ------------------------

TEST_F(Utf8AgentTest, RunsTheJobAsTheAnsiAgentDoesAfterAskingForTheCodePage) {
  const std::string dir = S("C:\\Ωμέγα ") + kBlankLike + kDotLike;
  Job job;
  job.execProg = S("проба") + kDotLike;
  job.args = S("Жук \"два слова\" 日本 ") + kQuoteLike + kTabLike;
  job.workDir = dir;
  sim::AddProgram(dir + "\\проба" + kDotLike + ".exe", kProgramExit);
  WriteJob(job);
  CreateFlag();
  const std::string host = *sim::ReadFile(kRecordPath);
  EXPECT_EQ(RunFlavour(false), 0U);
  const std::vector<sim::Call> ansi = sim::Calls();
  const auto ansiRecord = sim::ReadFile(kRecordPath);

  // The same machine again, for the UTF-8 agent.
  SetUp();
  sim::AddProgram(dir + "\\проба" + kDotLike + ".exe", kProgramExit);
  sim::AddFile(kRecordPath, host);
  CreateFlag();
  EXPECT_EQ(RunFlavour(true), 0U);
  ASSERT_FALSE(sim::Calls().empty());
  EXPECT_EQ(sim::Calls().front(), (sim::Call{sim::Op::GetACP, ""}));
  EXPECT_EQ(std::vector<sim::Call>(sim::Calls().begin() + 1, sim::Calls().end()), ansi);
  EXPECT_EQ(sim::ReadFile(kRecordPath), ansiRecord);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].commandLine, job.execProg + " " + job.args);
  EXPECT_EQ(sim::Launches()[0].currentDirectory, dir);
  EXPECT_EQ(sim::IllFormedTexts(), 0);
}

// --- The program search and the command line -------------------------------

struct SearchRow {
  const char* name;
  std::function<void()> arrange;  // programs, environment; PATH is C:\BIN unless changed
  std::string program;
  Texts probes;  // GetFileAttributesA paths, in order
  std::string started;
  std::string commandLine;  // for the argument text "a"
};

class Utf8SearchTest : public Utf8AgentTest, public ::testing::WithParamInterface<SearchRow> {};

TEST_P(Utf8SearchTest, TakesEachCharacterWhole) {
  const SearchRow& row = GetParam();
  row.arrange();
  Job job;
  job.execProg = row.program;
  job.args = "a";
  EXPECT_EQ(RunUtf8Job(job), 0U) << sim::StderrText();
  EXPECT_EQ(ArgsOf(sim::Op::GetFileAttributesA), row.probes);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].applicationName, row.started);
  EXPECT_EQ(sim::Launches()[0].commandLine, row.commandLine);
  const auto record = StoredRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(+record->lExitCode, static_cast<std::int32_t>(kProgramExit));
  EXPECT_EQ(sim::IllFormedTexts(), 0);
}

void Program(const std::string& path) {
  sim::AddProgram(path, kProgramExit);
}

// A name's four candidates, in the order they are tried.
Texts Candidates(const std::string& working) {
  return {working + ".com", working + ".exe", working + ".bat", working + ".cmd"};
}

Texts Join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::string kDotName = S("прог") + kDotLike;
const std::string kBlankName = S("прог") + kBlankLike + "ам";
const std::string kColonName = kColonLike + S("прог");
const std::string kAlaphName = kBackslashLike + S("прог");
const std::string kSlashName = S("про") + kSlashLike;

const SearchRow kSearchRows[] = {
    {"a dot-like byte is no extension",
     [] { Program("C:\\AGENT\\" + kDotName + ".exe"); },
     kDotName,
     {".\\" + kDotName + ".com", ".\\" + kDotName + ".exe"},
     ".\\" + kDotName + ".exe",
     kDotName + " a"},
    {"a dot in a folder's name is no extension either",
     [] { Program("C:\\ПАПКА.Ю\\прог.exe"); },
     "C:\\ПАПКА.Ю\\прог",
     {"C:\\ПАПКА.Ю\\прог.com", "C:\\ПАПКА.Ю\\прог.exe"},
     "C:\\ПАПКА.Ю\\прог.exe",
     "C:\\ПАПКА.Ю\\прог a"},
    {"a colon-like byte is no drive",
     [] { Program("C:\\AGENT\\" + kColonName + ".exe"); },
     kColonName,
     {".\\" + kColonName + ".com", ".\\" + kColonName + ".exe"},
     ".\\" + kColonName + ".exe",
     kColonName + " a"},
    {"a backslash-like byte is no separator",
     [] { Program("C:\\AGENT\\" + kAlaphName + ".exe"); },
     kAlaphName,
     {".\\" + kAlaphName + ".com", ".\\" + kAlaphName + ".exe"},
     ".\\" + kAlaphName + ".exe",
     kAlaphName + " a"},
    {"a blank-like byte is not quoted",
     [] { Program("C:\\AGENT\\" + kBlankName + ".exe"); },
     kBlankName,
     {".\\" + kBlankName + ".com", ".\\" + kBlankName + ".exe"},
     ".\\" + kBlankName + ".exe",
     kBlankName + " a"},
    {"a real blank is",
     [] { Program("C:\\AGENT\\日本 語.exe"); },
     "日本 語",
     {".\\日本 語.com", ".\\日本 語.exe"},
     ".\\日本 語.exe",
     "\"日本 語\" a"},
    {"a slash-like byte leaves the PATH walk on",
     [] { Program("C:\\BIN\\" + kSlashName + ".exe"); }, kSlashName,
     Join({Candidates(".\\" + kSlashName),
           {"C:\\BIN\\" + kSlashName + ".com"},
           {"C:\\BIN\\" + kSlashName + ".exe"}}),
     "C:\\BIN\\" + kSlashName + ".exe", kSlashName + " a"},
    {"PATH splits at its semicolons only, and takes quote-like bytes as they are",
     [] {
       const std::string semi = S("C:\\") + kSemiLike + kSemiLike;
       const std::string quote = S("C:\\") + kQuoteLike + kQuoteLike;
       sim::SetEnvironment({"PATH=" + semi + ";" + quote});
       sim::AddDir(semi);
       Program(quote + "\\тест.exe");
     },
     "тест",
     Join({Candidates(".\\тест"),
           Candidates(S("C:\\") + kSemiLike + kSemiLike + "\\тест"),
           {S("C:\\") + kQuoteLike + kQuoteLike + "\\тест.com"},
           {S("C:\\") + kQuoteLike + kQuoteLike + "\\тест.exe"}}),
     S("C:\\") + kQuoteLike + kQuoteLike + "\\тест.exe", "тест a"},
    {"a variable whose name looks like PATH in Cyrillic is not PATH",
     [] {
       // Р and А are Cyrillic: D0 A0, D0 90.
       sim::SetEnvironment({"РАTH=C:\\WRONG", "PATH=C:\\BIN"});
       sim::AddDir("C:\\WRONG");
       Program("C:\\WRONG\\тест.exe");
       Program("C:\\BIN\\тест.exe");
     },
     "тест", Join({Candidates(".\\тест"), {"C:\\BIN\\тест.com", "C:\\BIN\\тест.exe"}}),
     "C:\\BIN\\тест.exe", "тест a"},
    {"CJK and a character beyond the BMP",
     [] { Program("C:\\AGENT\\日本😀.exe"); },
     "日本😀",
     {".\\日本😀.com", ".\\日本😀.exe"},
     ".\\日本😀.exe",
     "日本😀 a"},
};
INSTANTIATE_TEST_SUITE_P(Names, Utf8SearchTest, ::testing::ValuesIn(kSearchRows),
                         unit_test::CaseName());

// --- The agent's own command line, directories, shell mode, debug echo -----

TEST_F(Utf8AgentTest, RecordPathWithBlankAndQuoteLikeBytesIsOneArgument) {
  // Unquoted: only real blanks split the agent's command line, and the
  // ideographic space U+3000 is none (nor is it for the system's own split).
  const std::string folder = S("C:\\") + kBlankLike + kQuoteLike + kTabLike + "日本　語";
  const std::string record = folder + "\\job.rec";
  const std::string flag = folder + "\\" + kDotLike + "флаг.flg";
  Job job;
  job.flagFile = flag;
  sim::AddFile(record, RecordBytes(job));
  sim::AddFile(flag, "");
  sim::AddProgram("C:\\AGENT\\prog.exe", kProgramExit);
  sim::SetCommandLine("ntagent.exe " + record + " 1");
  sim::SetStdin(sim::Input{sim::Stream::Console, "\n\n", true, 0});

  EXPECT_EQ(RunFlavour(true), 0U) << sim::StderrText();
  // The load, the started marker, the program's headers, the outcome.
  EXPECT_EQ(ArgsOf(sim::Op::CreateFileA), (Texts{record, record, ".\\prog.exe", record}));
  EXPECT_FALSE(sim::Exists(flag));
  // Debug mode: the second argument was "1", and the echo carries the bytes.
  EXPECT_NE(sim::StderrText().find("szExecProg   = prog\r\n"), std::string::npos);
  EXPECT_EQ(sim::IllFormedTexts(), 0);
}

TEST_F(Utf8AgentTest, WorkingDirectoryAndOwnDirectoryEndingInADotLikeByteKeepTheirNames) {
  // A name that ends in a dot or a blank is named again with a separator
  // after it; one that ends in a byte of a character is not.
  const std::string own = S("C:\\АГЕНТ") + kBlankLike + kDotLike;
  const std::string work = S("C:\\Ωμέγα\\") + kSemiLike + kDotLike;
  sim::AddDir(own);
  sim::SetCurrentDir(own);
  sim::AddProgram(work + "\\prog.exe", kProgramExit);
  Job job;
  job.workDir = work;
  EXPECT_EQ(RunUtf8Job(job), 0U);
  EXPECT_EQ(ArgsOf(sim::Op::SetCurrentDirectoryA), (Texts{work, own}));
  EXPECT_EQ(sim::CurrentDir(), own);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].currentDirectory, work);
  EXPECT_EQ(ArgsOf(sim::Op::SetEnvironmentVariableA), (Texts{"=C:=" + work, "=C:=" + own}));
}

TEST_F(Utf8AgentTest, FieldsOfExactly255BytesAreWhole) {
  // 126 two-byte characters after "C:\": 255 bytes, 129 UTF-16 units.
  std::string work = "C:\\";
  for (int i = 0; i < 126; ++i) work += kDotLike;
  ASSERT_EQ(work.size(), 255U);
  // 81 three-byte characters between "C:\JOBS\" and ".flg": 255 bytes.
  std::string flag = "C:\\JOBS\\";
  for (int i = 0; i < 81; ++i) flag += "日";
  flag += ".flg";
  ASSERT_EQ(flag.size(), 255U);
  sim::AddProgram(work + "\\prog.exe", kProgramExit);
  Job job;
  job.workDir = work;
  job.flagFile = flag;
  WriteJob(job);
  sim::AddFile(flag, "");
  EXPECT_EQ(RunFlavour(true), 0U) << sim::StderrText();
  EXPECT_FALSE(sim::Exists(flag));
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].currentDirectory, work);
}

TEST_F(Utf8AgentTest, ShellModeComposesTheCommandFromWholeCharacters) {
  const std::string comspec = S("C:\\Програмы\\") + kDotLike + "cmd.exe";
  sim::SetEnvironment({"PATH=C:\\BIN", "COMSPEC=" + comspec});
  sim::AddProgram(comspec, kProgramExit);
  Job job;
  job.useShell = 1;
  job.execProg = S("эхо") + kBlankLike;
  job.args = S("\"два слова\" ") + kQuoteLike + " & 日本";
  EXPECT_EQ(RunUtf8Job(job), 0U);
  ASSERT_EQ(sim::Launches().size(), 1U);
  EXPECT_EQ(sim::Launches()[0].applicationName, comspec);
  EXPECT_EQ(sim::Launches()[0].commandLine, comspec + " /c " + job.execProg + " " + job.args);
}

}  // namespace
}  // namespace agent_test
