// Whole runs that find and start the job's program: which files are probed,
// what is started and with which command line; and how the agent's own
// command line is split.
#include <functional>
#include <string>
#include <vector>

#include "agent_run.h"
#include "case_name.h"

namespace agent_test {
namespace {

using unit_test::operator<<;

using Texts = std::vector<std::string>;

// Exit code every simulated program returns; RunCase expects lExitCode to equal it after a
// successful start and 0 after any failure.
constexpr nt::u32 kProgramExit = 7;
// The statuses below are compared with lErrorCode. kNotFound is stored when no candidate is found,
// in the current directory or along PATH.
constexpr std::int32_t kNotFound = 0x01010001;
// Stored when a file that passes the probe but holds "not a program" is started.
constexpr std::int32_t kBadFormat = 0x01040001;
// Stored for a folder that passes the probe, and for an access-denied probe that ends the search.
constexpr std::int32_t kOther = 0x010F0001;
// Stored when a launch buffer cannot be allocated.
constexpr std::int32_t kNoMemory = 0x01020001;

// Registers a startable file at path in the simulator, so it both passes the GetFileAttributesA
// probe and runs with exit code kProgramExit.
void Program(const std::string& path) {
  sim::AddProgram(path, kProgramExit);
}

// The four candidates of an extension-less working name, in probing order.
Texts Extensions(const std::string& working) {
  // The "the last extension" row shows all four are probed when only .cmd exists.
  // Extensions(".\\prog") gives ".\\prog.com" first and ".\\prog.cmd" last.
  return {working + ".com", working + ".exe", working + ".bat", working + ".cmd"};
}

// Concatenates the lists in the given order, so an expected probe list can be written as
// current-directory candidates followed by those under each PATH element.
Texts Join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// For GetFileAttributesA calls the arg is the probed path, and for CreateProcessA it is the
// application name, so the result keeps call order.
Texts ArgsOf(const std::vector<sim::Call>& calls) {
  Texts args;
  for (const sim::Call& call : calls) args.push_back(call.arg);
  return args;
}

// One table row: the scene to set up, the job's program and arguments, and the observable outcome
// expected from a single RunJob.
struct SearchCase {
  const char* name;
  std::function<void()> arrange;  // files, environment, faults; PATH is C:\BIN unless changed
  // Copied into job.execProg; rows vary it to test prefixing, extension adding and quoting.
  std::string program;
  std::string args;
  std::int32_t status;  // lErrorCode after the run
  Texts starts;         // application names CreateProcessA was asked for, in order
  // Expected child command line. It is checked only when status is 0, and is empty in failing
  // rows.
  std::string commandLine;
  Texts probes;  // GetFileAttributesA paths, in order
};

class SearchTest : public AgentRunTest {
 protected:
  // Runs the row and checks every outcome. RunJob's return, lErrorCode and lExitCode must agree
  // with status. Both probe and start lists are compared whole and in order, so an extra or
  // missing probe fails the row. On success exactly one launch must exist, and it must be of the
  // last name CreateProcessA was asked for. Every row also ends with no flag file and no open
  // handles.
  void RunCase(const SearchCase& c) {
    c.arrange();
    Job job;
    job.execProg = c.program;
    job.args = c.args;
    // RunJob returns 0 for a zero status and 1 for any non-zero one, whichever error it is.
    EXPECT_EQ(RunJob(job), c.status == 0 ? 0U : 1U);
    auto record = StoredRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(+record->lErrorCode, c.status);
    EXPECT_EQ(+record->lExitCode, c.status == 0 ? static_cast<std::int32_t>(kProgramExit) : 0);
    EXPECT_EQ(ArgsOf(sim::CallsOf({sim::Op::GetFileAttributesA})), c.probes);
    EXPECT_EQ(ArgsOf(sim::CallsOf({sim::Op::CreateProcessA})), c.starts);
    if (c.status == 0) {
      // A row may list more than one start when an earlier start failed, as in the network-folder
      // bad-program row. Only the final one becomes a launch.
      ASSERT_EQ(sim::Launches().size(), 1U);
      EXPECT_EQ(sim::Launches()[0].applicationName, c.starts.back());
      EXPECT_EQ(sim::Launches()[0].commandLine, c.commandLine);
    } else {
      EXPECT_TRUE(sim::Launches().empty());
    }
    EXPECT_FALSE(sim::Exists(kFlagPath));
    EXPECT_EQ(sim::OpenHandleCount(), 0);
  }
};

// Each table below is a suite of cases, one case a row.
class SearchCaseTest : public SearchTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchCaseTest, FindsAndStartsAsTheRowSays) {
  RunCase(GetParam());
}

// All four candidates of a bare "prog" in the current directory. This is the expected probe list
// whenever none of them exists there.
const Texts kCwdProg = Extensions(".\\prog");

// In these rows the current directory is C:\AGENT: C:\AGENT\prog.exe is found as ".\\prog.exe".
// Bare names get a ".\\" prefix, and probing stops at the first candidate that passes. In the
// first row .com misses and .exe hits, so C:\BIN is never probed. The command line is the program
// text, then one blank and the arguments only when they are non-empty: "prog" plus "a b" gives
// "prog a b".
const SearchCase kCandidatesInTheCurrentDirectoryCases[] = {
    {"current directory before PATH",
     [] {
       Program("C:\\AGENT\\prog.exe");
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {".\\prog.exe"},
     "prog",
     {".\\prog.com", ".\\prog.exe"}},
    {".com before .exe",
     [] {
       Program("C:\\AGENT\\prog.com");
       Program("C:\\AGENT\\prog.exe");
     },
     "prog",
     "a b",
     0,
     {".\\prog.com"},
     "prog a b",
     {".\\prog.com"}},
    {"the last extension",
     [] { Program("C:\\AGENT\\prog.cmd"); },
     "prog",
     "",
     0,
     {".\\prog.cmd"},
     "prog",
     kCwdProg},
    {"a bad .com stops the search",
     [] {
       // The file passes the probe, so its failed start ends the whole search. Neither .\prog.exe
       // nor C:\BIN is tried, and the status is kBadFormat.
       sim::AddFile("C:\\AGENT\\prog.com", "not a program");
       Program("C:\\AGENT\\prog.exe");
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kBadFormat,
     {".\\prog.com"},
     "",
     {".\\prog.com"}},
    {"a folder bearing the candidate's name passes the probe, its start fails",
     [] {
       // The probe accepts a folder, so the search stops at .\prog.com. The start then fails with
       // kOther and .\prog.exe is never reached.
       sim::AddDir("C:\\AGENT\\prog.com");
       Program("C:\\AGENT\\prog.exe");
     },
     "prog",
     "",
     kOther,
     {".\\prog.com"},
     "",
     {".\\prog.com"}},
    {"a read-only program is started",
     [] {
       Program("C:\\AGENT\\prog.exe");
       // The read-only attribute does not make the probe reject the file.
       sim::SetAttributes("C:\\AGENT\\prog.exe", nt::kAttributeReadOnly);
     },
     "prog",
     "",
     0,
     {".\\prog.exe"},
     "prog",
     {".\\prog.com", ".\\prog.exe"}},
    {"a dotted name gets no extension",
     [] {
       // A name that already has a dot is probed only as written, so prog.exe.com is never tried.
       Program("C:\\AGENT\\prog.exe.com");
       Program("C:\\AGENT\\prog.exe");
     },
     "prog.exe",
     "",
     0,
     {".\\prog.exe"},
     "prog.exe",
     {".\\prog.exe"}},
    {"a trailing dot counts as a dot",
     [] {
       // A name ending in a dot is probed unchanged, so .\prog.com is not tried even though it
       // exists.
       Program("C:\\AGENT\\prog");
       Program("C:\\AGENT\\prog.com");
     },
     "prog.",
     "",
     0,
     {".\\prog."},
     "prog.",
     {".\\prog."}},
    {"a dot only in a folder name gets the extensions",
     [] {
       // Only the last path component decides whether extensions are added. The extension-less
       // C:\my.dir\prog is never probed, and .cmd wins after three misses. A name with a folder
       // gets no ".\\" prefix.
       Program("C:\\my.dir\\prog");
       Program("C:\\my.dir\\prog.cmd");
     },
     "C:\\my.dir\\prog",
     "",
     0,
     {"C:\\my.dir\\prog.cmd"},
     "C:\\my.dir\\prog",
     Extensions("C:\\my.dir\\prog")},
    {"a drive without a separator gets no prefix",
     [] { Program("C:\\AGENT\\prog.exe"); },
     "C:prog",
     "",
     0,
     {"C:prog.exe"},
     "C:prog",
     {"C:prog.com", "C:prog.exe"}},
    {"a program text with blanks is one quoted word on the child's command line",
     [] { Program("C:\\AGENT\\my prog.exe"); },
     "my prog",
     " x  y ",
     0,
     {".\\my prog.exe"},
     "\"my prog\"  x  y ",
     {".\\my prog.com", ".\\my prog.exe"}},
    {"an empty program text is a bare name",
     [] { Program("C:\\BIN\\.exe"); },
     "",
     "",
     0,
     {"C:\\BIN\\.exe"},
     "",
     Join({Extensions(".\\"), {"C:\\BIN\\.com", "C:\\BIN\\.exe"}})},
    {"an empty program text found nowhere",
     [] {},
     "",
     "",
     kNotFound,
     {},
     "",
     Join({Extensions(".\\"), Extensions("C:\\BIN\\")})},
};

// unit_test::CaseName() is passed as the name generator for the instantiated cases.
INSTANTIATE_TEST_SUITE_P(CandidatesInTheCurrentDirectory, SearchCaseTest,
                         ::testing::ValuesIn(kCandidatesInTheCurrentDirectoryCases),
                         unit_test::CaseName());

// "C:\\" is three characters, so 3 + 253 + 1 trailing backslash = 257. The rows below show an
// element of 257 characters is probed and one of 258 ends the walk.
const std::string dirs257 = "C:\\" + std::string(253, 'd') + "\\";  // 257 characters
const std::string dirs258 = "C:\\" + std::string(254, 'd') + "\\";  // 258 characters
// 3 + 251 = 254; joined with "\\" and "prog" this makes 259. With dir255 it makes 260, the first
// length that ends the walk. The limit is measured before the extension, since probes of 263
// characters are made.
const std::string dir254 = "C:\\" + std::string(251, 'd');          // 254 + "\" + "prog" = 259
const std::string dir255 = "C:\\" + std::string(252, 'd');          // 255 + "\" + "prog" = 260
// The default PATH is C:\BIN. The walk starts only after every current-directory candidate missed.
// Each element's candidates are probed in extension order, and a missing element is skipped by
// exhausting its four probes.
const SearchCase kPathWalkCases[] = {
    {"each folder in turn",
     [] {
       sim::SetEnvironment({"PATH=C:\\NONE;C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "a",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog a",
     Join({kCwdProg, Extensions("C:\\NONE\\prog"), {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"a dotted name is walked as written",
     [] { Program("C:\\BIN\\prog.exe"); },
     "prog.exe",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog.exe",
     {".\\prog.exe", "C:\\BIN\\prog.exe"}},
    {"a relative path with a backslash is walked",
     [] {
       // A relative name containing a backslash is probed without a ".\\" prefix and is still
       // joined to each PATH element.
       sim::SetEnvironment({"PATH=C:\\NONE;C:\\BIN"});
       Program("C:\\BIN\\tools\\prog.exe");
     },
     "tools\\prog",
     "",
     0,
     {"C:\\BIN\\tools\\prog.exe"},
     "tools\\prog",
     Join({Extensions("tools\\prog"),
           Extensions("C:\\NONE\\tools\\prog"),
           {"C:\\BIN\\tools\\prog.com", "C:\\BIN\\tools\\prog.exe"}})},
    {"a forward slash stops the walk",
     [] { Program("C:\\BIN\\tools\\prog.exe"); },
     "tools/prog",
     "",
     kNotFound,
     {},
     "",
     Extensions("tools/prog")},
    {"PATH absent",
     [] {
       // Without a PATH variable only the current directory is searched, and C:\BIN\prog.exe goes
       // unfound.
       sim::SetEnvironment({"COMSPEC=C:\\WINDOWS\\cmd.exe"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
    {"PATH empty",
     [] {
       sim::SetEnvironment({"PATH="});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
    {"PATH only semicolons",
     [] {
       sim::SetEnvironment({"PATH=;;;"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
    {"an empty quoted element ends the walk",
     [] {
       // An empty quoted element stops the walk, unlike the empty elements of "PATH=;;;". C:\BIN
       // after it is never probed.
       sim::SetEnvironment({"PATH=\"\";C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
    {"a longer name is not PATH",
     [] {
       sim::SetEnvironment({"PATHEXT=C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
    {"Path",
     [] {
       // The variable name is matched without regard to case.
       sim::SetEnvironment({"Path=C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg, {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"path, the first of two spellings wins",
     [] {
       // The first entry whose name matches is used even though a later PATH entry would find the
       // program.
       sim::SetEnvironment({"path=C:\\NONE", "PATH=C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     Join({kCwdProg, Extensions("C:\\NONE\\prog")})},
    {"quoted element with a semicolon",
     [] {
       // Quotes keep the semicolon inside one element and are dropped from the joined path.
       sim::SetEnvironment({"PATH=\"C:\\my;bin\""});
       Program("C:\\my;bin\\prog.exe");
     },
     "prog",
     "",
     0,
     {"C:\\my;bin\\prog.exe"},
     "prog",
     Join({kCwdProg, {"C:\\my;bin\\prog.com", "C:\\my;bin\\prog.exe"}})},
    {"an element ending in a backslash",
     [] {
       // No second separator is added after an element already ending in a backslash.
       sim::SetEnvironment({"PATH=C:\\BIN\\"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg, {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"an element ending in a forward slash",
     [] {
       // A trailing forward slash also counts as a separator and is kept as written.
       sim::SetEnvironment({"PATH=C:\\BIN/"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {"C:\\BIN/prog.exe"},
     "prog",
     Join({kCwdProg, {"C:\\BIN/prog.com", "C:\\BIN/prog.exe"}})},
    {"a 257-character element is tried",
     [] {
       sim::SetEnvironment({"PATH=" + dirs257 + ";C:\\BIN"});
       Program("C:\\BIN\\p.exe");
     },
     "p",
     "",
     0,
     {"C:\\BIN\\p.exe"},
     "p",
     Join({Extensions(".\\p"), Extensions(dirs257 + "p"), {"C:\\BIN\\p.com", "C:\\BIN\\p.exe"}})},
    {"a 258-character element ends the walk",
     [] {
       sim::SetEnvironment({"PATH=" + dirs258 + ";C:\\BIN"});
       Program("C:\\BIN\\p.exe");
     },
     "p",
     "",
     kNotFound,
     {},
     "",
     Extensions(".\\p")},
    {"element, separator and program of 259 characters are tried",
     [] {
       sim::SetEnvironment({"PATH=" + dir254 + ";C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg, Extensions(dir254 + "\\prog"), {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"element, separator and program of 260 characters end the walk",
     [] {
       sim::SetEnvironment({"PATH=" + dir255 + ";C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kNotFound,
     {},
     "",
     kCwdProg},
};

INSTANTIATE_TEST_SUITE_P(PathWalk, SearchCaseTest, ::testing::ValuesIn(kPathWalkCases),
                         unit_test::CaseName());

// The fourth probe under the first element is its .cmd candidate, whose
// error is the one the candidate leaves.
constexpr int kFirstElementLastProbe = 8;
// Whether the walk continues after a failure other than not-found depends on the element. Under a
// network folder (two leading backslashes) it continues, and under a local or rooted folder it
// ends with that failure.
const SearchCase kFailuresOtherThanNotFoundInTheWalkCases[] = {
    {"denied under a network folder: the walk goes on",
     [] {
       sim::SetEnvironment({"PATH=\\\\srv\\share;C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
       // The 8th GetFileAttributesA call is the .cmd probe under \\srv\share. Access denied there
       // does not stop the walk, and C:\BIN\prog.exe is still found.
       sim::FailCall(sim::Op::GetFileAttributesA, kFirstElementLastProbe, nt::kErrorAccessDenied);
     },
     "prog",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg,
           Extensions("\\\\srv\\share\\prog"),
           {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"denied under a local folder: the walk ends",
     [] {
       sim::SetEnvironment({"PATH=C:\\NONE;C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
       // The same denied 8th probe under a local folder ends the walk with kOther, and nothing is
       // started.
       sim::FailCall(sim::Op::GetFileAttributesA, kFirstElementLastProbe, nt::kErrorAccessDenied);
     },
     "prog",
     "",
     kOther,
     {},
     "",
     Join({kCwdProg, Extensions("C:\\NONE\\prog")})},
    {"denied on an earlier extension: the last probe decides",
     [] {
       sim::SetEnvironment({"PATH=C:\\NONE;C:\\BIN"});
       Program("C:\\BIN\\prog.exe");
       // Probe 5 is C:\NONE\prog.com. The three probes after it under that element report
       // not-found, so the element counts as a miss and the walk goes on.
       sim::FailCall(sim::Op::GetFileAttributesA, 5, nt::kErrorAccessDenied);
     },
     "prog",
     "",
     0,
     {"C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg, Extensions("C:\\NONE\\prog"), {"C:\\BIN\\prog.com", "C:\\BIN\\prog.exe"}})},
    {"denied in the current directory: no walk",
     [] {
       Program("C:\\BIN\\prog.exe");
       // Probe 4 is .\prog.cmd, the last current-directory candidate. Its denial ends the search
       // with kOther before any PATH element is probed.
       sim::FailCall(sim::Op::GetFileAttributesA, 4, nt::kErrorAccessDenied);
     },
     "prog",
     "",
     kOther,
     {},
     "",
     kCwdProg},
    {"a bad program under a network folder: the next one is started",
     [] {
       sim::SetEnvironment({"PATH=\\\\srv\\share\\bin;C:\\BIN"});
       // This file passes the probe, but its start fails. Under a network folder the walk
       // continues, so CreateProcessA is asked twice and only C:\BIN\prog.exe launches.
       sim::AddFile("\\\\srv\\share\\bin\\prog.exe", "not a program");
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     0,
     {"\\\\srv\\share\\bin\\prog.exe", "C:\\BIN\\prog.exe"},
     "prog",
     Join({kCwdProg,
           {"\\\\srv\\share\\bin\\prog.com", "\\\\srv\\share\\bin\\prog.exe", "C:\\BIN\\prog.com",
            "C:\\BIN\\prog.exe"}})},
    {"a bad program under a local folder ends the walk",
     [] {
       sim::SetEnvironment({"PATH=C:\\BIN2;C:\\BIN"});
       // The folder exists and the bad file passes the probe, so its failed start ends the walk
       // with kBadFormat.
       sim::AddDir("C:\\BIN2");
       sim::AddFile("C:\\BIN2\\prog.exe", "not a program");
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kBadFormat,
     {"C:\\BIN2\\prog.exe"},
     "",
     Join({kCwdProg, {"C:\\BIN2\\prog.com", "C:\\BIN2\\prog.exe"}})},
    // One leading separator roots the folder on the current drive: still local.
    {"a bad program under a rooted folder ends the walk",
     [] {
       sim::SetEnvironment({"PATH=\\BIN2;C:\\BIN"});
       sim::AddDir("C:\\BIN2");
       sim::AddFile("C:\\BIN2\\prog.exe", "not a program");
       Program("C:\\BIN\\prog.exe");
     },
     "prog",
     "",
     kBadFormat,
     {"\\BIN2\\prog.exe"},
     "",
     Join({kCwdProg, {"\\BIN2\\prog.com", "\\BIN2\\prog.exe"}})},
};

INSTANTIATE_TEST_SUITE_P(FailuresOtherThanNotFoundInTheWalk, SearchCaseTest,
                         ::testing::ValuesIn(kFailuresOtherThanNotFoundInTheWalkCases),
                         unit_test::CaseName());

// The number, among all HeapAlloc calls of the run just made, of the first
// one of `size` bytes after the flag check.
int LaunchAllocationNumber(const std::string& size) {
  // A FindFirstFileA call marks where the flag check happened; only allocations after it count as
  // the launch's.
  bool afterFlagCheck = false;
  int number = 0;
  for (const sim::Call& call : sim::Calls()) {
    if (call.op == sim::Op::FindFirstFileA) afterFlagCheck = true;
    if (call.op != sim::Op::HeapAlloc) continue;
    // Counting starts at 1 and covers every HeapAlloc, matching the call number FailCall is given.
    ++number;
    // The arg of a HeapAlloc call holds the requested size as decimal text, so it is compared with
    // strings such as "260".
    if (afterFlagCheck && call.arg == size) return number;
  }
  // Returning 1 lets the test run on after the recorded failure.
  ADD_FAILURE() << "no allocation of " << size << " bytes in the launch";
  return 1;
}

struct LaunchBufferThatCannotBeTakenIsNoMemoryCase {
  const char* name;
  const char* programPath;
  const char* size;
};

// For the name candidates the size is the text length plus one. For example, ".\\prog" is six
// characters and is asked for as 7.
const LaunchBufferThatCannotBeTakenIsNoMemoryCase kLaunchBufferThatCannotBeTakenIsNoMemoryCases[] =
    {
        {"the prefixed name", "C:\\AGENT\\prog.exe", "7"},         // ".\prog"
        {"the extension candidate", "C:\\AGENT\\prog.exe", "11"},  // ".\prog.com"
        {"the command line", "C:\\AGENT\\prog.exe", "8"},          // "prog", "" and two
        {"the walk buffer", "C:\\BIN\\prog.exe", "260"},
        {"an extension candidate under PATH", "C:\\BIN\\prog.exe", "16"},  // "C:\BIN\prog.com"
};

class LaunchBufferThatCannotBeTakenIsNoMemoryTest
    : public SearchTest,
      public ::testing::WithParamInterface<LaunchBufferThatCannotBeTakenIsNoMemoryCase> {};

// The first run is clean. It finds which HeapAlloc call takes the buffer and how many heap blocks
// remain outstanding afterwards. The second run fails exactly that call and must end with
// kNoMemory, no launch and the same outstanding count.
TEST_P(LaunchBufferThatCannotBeTakenIsNoMemoryTest, LaunchBufferThatCannotBeTakenIsNoMemory) {
  const LaunchBufferThatCannotBeTakenIsNoMemoryCase& c = GetParam();
  Program(c.programPath);
  EXPECT_EQ(RunJob(Job{}), 0U);
  int nth = LaunchAllocationNumber(c.size);
  std::size_t blocksLeft = sim::HeapStats().outstandingBlocks;

  // Resets the simulated machine, so the second run's calls are numbered from 1 like the first
  // run's.
  SetUp();
  Program(c.programPath);
  sim::FailCall(sim::Op::HeapAlloc, nth, nt::kErrorNotEnoughMemory);
  EXPECT_EQ(RunJob(Job{}), 1U);
  // nth counts from 1 while the vector index counts from 0. This confirms the failed allocation is
  // the one of the expected size.
  EXPECT_EQ(sim::CallsOf({sim::Op::HeapAlloc})[static_cast<std::size_t>(nth - 1)].arg, c.size);
  EXPECT_EQ(+StoredRecord()->lErrorCode, kNoMemory);
  EXPECT_TRUE(sim::Launches().empty());
  EXPECT_FALSE(sim::Exists(kFlagPath));
  // What the launch took before the failure was given back.
  EXPECT_EQ(sim::HeapStats().outstandingBlocks, blocksLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchBufferThatCannotBeTakenIsNoMemoryTest,
                         ::testing::ValuesIn(kLaunchBufferThatCannotBeTakenIsNoMemoryCases),
                         unit_test::CaseName());

struct RecordPathCase {
  const char* name;
  const char* commandLine;
  const char* recordPath;
};

// How the agent splits its own command line. Quotes group blanks into one word and are removed
// wherever they sit in a word. Tabs separate words like blanks.
const RecordPathCase kRecordPathCases[] = {
    {"quoted record path with blanks", "ntagent.exe \"C:\\My Jobs\\job 1.rec\"",
     "C:\\My Jobs\\job 1.rec"},
    {"quoted agent and record path", "\"C:\\AGENT\\ntagent.exe\" \"C:\\My Jobs\\job 1.rec\"",
     "C:\\My Jobs\\job 1.rec"},
    {"quotes inside the record path", "ntagent.exe C:\\My\" \"Jobs\\job.rec",
     "C:\\My Jobs\\job.rec"},
    {"tabs around the record path", "ntagent.exe\t\tC:\\JOBS\\job.rec\t", "C:\\JOBS\\job.rec"},
};

class RecordPathTest : public SearchTest, public ::testing::WithParamInterface<RecordPathCase> {};

// The run can only update the record at the exact path split from the command line. Finding the
// finished record there proves the split.
TEST_P(RecordPathTest, RecordPathIsSplitFromTheCommandLine) {
  const RecordPathCase& c = GetParam();
  SCOPED_TRACE(c.commandLine);
  // The folder holding the blank-containing record paths, created before the record file is put in
  // it.
  sim::AddDir("C:\\My Jobs");
  Program("C:\\AGENT\\prog.exe");
  sim::AddFile(c.recordPath, RecordBytes(Job{}));
  // The flag file is created before the run, and the run must leave it removed.
  CreateFlag();
  sim::SetCommandLine(c.commandLine);
  EXPECT_EQ(RunAgentProcess(), 0U);
  std::optional<std::string> stored = sim::ReadFile(c.recordPath);
  ASSERT_TRUE(stored);
  // The expected stored record: a default job completed with AGENT_OK and the program's exit code.
  Job done;
  done.errorCode = AGENT_OK;
  done.exitCode = static_cast<std::int32_t>(kProgramExit);
  EXPECT_TRUE(*stored == RecordBytes(done));
  EXPECT_FALSE(sim::Exists(kFlagPath));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, RecordPathTest, ::testing::ValuesIn(kRecordPathCases),
                         unit_test::CaseName());

struct DebugSwitchCase {
  const char* name;
  const char* extra;  // after the record path
  bool debug;
};

// Debug is on only when the second argument, after quote removal, is exactly "1". "1\"\"" still
// yields 1, while "\"\" 1" makes the empty quotes the second argument. The escaped quote in
// "\\\"1" becomes part of the word, and in "0 1" the 1 is the third argument.
const DebugSwitchCase kDebugSwitchCases[] = {
    {"on: one", "1", true},
    {"on: one quoted", "\"1\"", true},
    {"on: one then empty quotes", "1\"\"", true},
    {"on: one before another argument", "1 2", true},
    {"on: one before zero", "1 0", true},
    {"off: leading zero", "01", false},
    {"off: quoted with a leading blank", "\" 1\"", false},
    {"off: quoted with a trailing blank", "\"1 \"", false},
    {"off: the word true", "true", false},
    {"off: one with a letter", "1x", false},
    {"off: one after empty quotes", "\"\" 1", false},
    {"off: one after an escaped quote", "\\\"1", false},
    {"off: one as the third argument", "0 1", false},
};

class CommandLineDebugSwitchTest : public SearchTest,
                                   public ::testing::WithParamInterface<DebugSwitchCase> {};

// Debug mode is detected by the "szSig        = " dump on stderr. The program is started and its
// exit code stored either way.
TEST_P(CommandLineDebugSwitchTest, OnlyASecondArgumentOfExactlyOneSwitchesDebugOn) {
  const DebugSwitchCase& c = GetParam();
  SCOPED_TRACE(c.extra);
  Program("C:\\AGENT\\prog.exe");
  // The extra text is placed after the record path on the agent's command line.
  EXPECT_EQ(RunJob(Job{}, c.extra), 0U);
  EXPECT_EQ(sim::StderrText().find("szSig        = ") != std::string::npos, c.debug)
      << sim::StderrText();
  EXPECT_EQ(+StoredRecord()->lExitCode, static_cast<std::int32_t>(kProgramExit));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CommandLineDebugSwitchTest,
                         ::testing::ValuesIn(kDebugSwitchCases), unit_test::CaseName());

}  // namespace
}  // namespace agent_test
