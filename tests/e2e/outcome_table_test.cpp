// The decision table of docs/protocol.md, row by row, against the real agent.
// The rows are read from the document itself (NTAGENT_PROTOCOL_DOC names
// it), so the table a host writer reads and what the agent does cannot drift
// apart: each row's case is set up here by the row's name, run, and what a
// host then finds (the agent's exit code, the record, the flag file, whether
// the program ran) is compared with the row's cells. A row without a case
// here, or a case without a row there, fails.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// --- The table, as the document has it ---------------------------------------

constexpr const char* kBeginMarker = "<!-- decision-table: begin";
constexpr const char* kEndMarker = "<!-- decision-table: end";
// The columns in their order; a table that reorders them is not read.
constexpr const char* kColumns[] = {"row",
                                    "agent exit code",
                                    "`lErrorCode`",
                                    "`lExitCode`",
                                    "flag file",
                                    "the program",
                                    "what happened, and what the host concludes"};

// The cells of a row, by column.
enum Column : std::size_t {
  kRowColumn,
  kExitColumn,
  kStatusColumn,
  kExitCodeColumn,
  kFlagColumn,
  kProgramColumn
};

enum class ExitCell { kValue, kKillers };
enum class ExitCodeCell { kValue, kProgram, kHost };
enum class Program { kRan, kNotStarted, kStillRunning, kEnded };

const char* ProgramName(Program program) {
  switch (program) {
    case Program::kRan:
      return "ran";
    case Program::kNotStarted:
      return "not started";
    case Program::kStillRunning:
      return "still running";
    case Program::kEnded:
      return "ended";
  }
  return "?";
}

struct TableRow {
  std::string name;
  std::string problem;  // why the row could not be read; empty when it was
  ExitCell exit = ExitCell::kValue;
  std::uint32_t exitCode = 0;
  std::uint32_t status = 0;
  ExitCodeCell exitCodeCell = ExitCodeCell::kValue;
  std::int32_t exitCodeValue = 0;
  bool flagLeft = false;
  Program program = Program::kNotStarted;
};

// gtest prints a parameter it cannot name as bytes; the row's name will do.
void PrintTo(const TableRow& row, std::ostream* out) {
  *out << row.name;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A table line's cells, trimmed; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  cells.push_back(cell);
  for (std::string& c : cells) {
    const std::size_t first = c.find_first_not_of(" \t\r");
    const std::size_t last = c.find_last_not_of(" \t\r");
    c = first == std::string::npos ? std::string() : c.substr(first, last - first + 1);
  }
  // The text before the first bar and after the last one is no cell.
  if (!cells.empty() && cells.front().empty()) cells.erase(cells.begin());
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// The code span a cell begins with, if it begins with one.
bool LeadingCode(const std::string& cell, std::string* code) {
  if (cell.empty() || cell[0] != '`') return false;
  const std::size_t close = cell.find('`', 1);
  if (close == std::string::npos) return false;
  *code = cell.substr(1, close - 1);
  return true;
}

// A whole decimal or 0x-hexadecimal number.
bool Number(const std::string& text, std::uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0') return false;
  *value = static_cast<std::uint32_t>(parsed);
  return true;
}

TableRow ParseRow(const std::vector<std::string>& cells) {
  TableRow row;
  std::string code;
  if (cells.size() != std::size(kColumns) || !LeadingCode(cells[kRowColumn], &row.name)) {
    row.problem = "a row of " + std::to_string(cells.size()) + " cells, or without its name";
    return row;
  }
  if (LeadingCode(cells[kExitColumn], &code) && Number(code, &row.exitCode)) {
    row.exit = ExitCell::kValue;
  } else if (StartsWith(cells[kExitColumn], "the killer's")) {
    row.exit = ExitCell::kKillers;
  } else {
    row.problem = "agent exit code: " + cells[kExitColumn];
  }
  if (!LeadingCode(cells[kStatusColumn], &code) || !Number(code, &row.status)) {
    row.problem = "lErrorCode: " + cells[kStatusColumn];
  }
  std::uint32_t value = 0;
  if (LeadingCode(cells[kExitCodeColumn], &code) && Number(code, &value)) {
    row.exitCodeCell = ExitCodeCell::kValue;
    row.exitCodeValue = static_cast<std::int32_t>(value);
  } else if (StartsWith(cells[kExitCodeColumn], "the program's")) {
    row.exitCodeCell = ExitCodeCell::kProgram;
  } else if (StartsWith(cells[kExitCodeColumn], "the host's")) {
    row.exitCodeCell = ExitCodeCell::kHost;
  } else {
    row.problem = "lExitCode: " + cells[kExitCodeColumn];
  }
  if (StartsWith(cells[kFlagColumn], "gone") || StartsWith(cells[kFlagColumn], "left")) {
    row.flagLeft = StartsWith(cells[kFlagColumn], "left");
  } else {
    row.problem = "flag file: " + cells[kFlagColumn];
  }
  bool known = false;
  for (Program program :
       {Program::kRan, Program::kNotStarted, Program::kStillRunning, Program::kEnded}) {
    if (StartsWith(cells[kProgramColumn], ProgramName(program))) {
      row.program = program;
      known = true;
    }
  }
  if (!known) row.problem = "the program: " + cells[kProgramColumn];
  return row;
}

TableRow Unreadable(const std::string& problem) {
  TableRow row;
  row.name = "unreadable";
  row.problem = problem;
  return row;
}

std::vector<TableRow> DecisionTable() {
  char path[1024];
  const DWORD n = GetEnvironmentVariableA("NTAGENT_PROTOCOL_DOC", path, sizeof path);
  if (n == 0 || n >= sizeof path) return {Unreadable("NTAGENT_PROTOCOL_DOC names no document")};
  std::string text;
  if (!host::ReadWholeFile(WindowsPath(path), &text)) {
    return {Unreadable(std::string("cannot read ") + path)};
  }
  std::vector<TableRow> rows;
  bool inside = false;
  bool headerSeen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (StartsWith(line, kBeginMarker)) {
      inside = true;
    } else if (StartsWith(line, kEndMarker)) {
      inside = false;
    } else if (inside && StartsWith(line, "|")) {
      const std::vector<std::string> cells = Cells(line);
      if (!headerSeen) {
        if (!std::equal(cells.begin(), cells.end(), std::begin(kColumns), std::end(kColumns))) {
          return {Unreadable("the table's columns are not the ones read here")};
        }
        headerSeen = true;
      } else if (!StartsWith(line, "|---")) {
        rows.push_back(ParseRow(cells));
      }
    }
  }
  if (rows.empty()) return {Unreadable(std::string("no decision table in ") + path)};
  return rows;
}

struct RowName {
  std::string operator()(const ::testing::TestParamInfo<TableRow>& p) const {
    std::string name = p.param.name;
    for (char& c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    }
    return name.empty() ? "unnamed" : name;
  }
};

// --- The cases -----------------------------------------------------------------

// What a host found once the agent had ended, and what "the program's", "the
// host's" and "the killer's" stand for in this case.
struct Seen {
  std::uint32_t exitCode = 0;
  std::string record;  // the record file's bytes
  bool flagLeft = false;
  Program program = Program::kNotStarted;
  std::int32_t programExitCode = 0;
  std::int32_t hostExitCode = 0;
  std::uint32_t killersCode = 0;
  // The bytes the host wrote, when the case wrote them itself: the agent
  // changes none of the first 1050.
  std::string written;
};

constexpr std::int32_t kHostExitCode = 0x0BADF00D;
constexpr std::int32_t kProgramExitCode = 7;
constexpr UINT kKillersCode = 0xDEAD;
// A loaded machine can take half a minute to start a process under wine.
constexpr DWORD kStartWaitMs = 90000;
constexpr DWORD kPollMs = 20;
// How long a process that was ended is given to be gone.
constexpr DWORD kEndWaitMs = 10000;
// The time limit first tried, and the longest.
constexpr std::uint32_t kFirstLimitMs = 4000;
constexpr std::uint32_t kLastLimitMs = 16000;

class OutcomeRowTest : public JobTest, public ::testing::WithParamInterface<TableRow> {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // The fixtures are built side by side.
    sleeper_ = Paths().probe.substr(0, Paths().probe.find_last_of('\\') + 1) + "sleeper.exe";
    pids_ = folder_ + "pids.txt";
    probeExit_ = std::to_string(kProgramExitCode);
  }

  // The probe's job, as a host that follows the protocol writes it.
  JobRecord HostRecord() const {
    JobRecord record = ProbeRecord("row");
    record.lErrorCode = AGENT_STARTED;
    record.lExitCode = kHostExitCode;
    return record;
  }
  JobRecord SleeperRecord(const std::vector<std::string>& args) const {
    JobRecord record = HostRecord();
    host::SetField(record.szExecProg, sleeper_);
    host::SetField(record.szArgs, host::JoinArguments(args));
    return record;
  }

  Seen Found(const RunResult& run, const JobRecord& written) const {
    Seen seen;
    seen.exitCode = run.outcome.agentExitCode;
    seen.record = ReadFile(record_);
    seen.flagLeft = !run.outcome.flagDeleted;
    seen.program = run.probes.empty() ? Program::kNotStarted : Program::kRan;
    seen.programExitCode = kProgramExitCode;
    seen.hostExitCode = written.lExitCode;
    seen.written = host::RecordBytes(written);
    return seen;
  }

  Seen RunProbe(const JobRecord& record, const RunOptions& options = RunOptions()) {
    WriteJob(record);
    return Found(Run(options), record);
  }

  // The process ids the sleepers wrote, and whether any slept its time out.
  std::vector<DWORD> SleeperPids(bool* anyEnded) const {
    std::vector<DWORD> pids;
    *anyEnded = false;
    for (const std::string& line : Lines(ReadFile(pids_))) {
      if (line.find("ended") != std::string::npos) {
        *anyEnded = true;
      } else if (!line.empty()) {
        pids.push_back(static_cast<DWORD>(std::stoul(line)));
      }
    }
    return pids;
  }
  bool WaitForSleepers(std::size_t count) const {
    bool ended = false;
    for (DWORD waited = 0; waited < kStartWaitMs; waited += kPollMs) {
      if (SleeperPids(&ended).size() >= count) return true;
      Sleep(kPollMs);
    }
    return false;
  }

  // --- One function per row (the table of cases below names them) -------------
 public:
  Seen Ran() { return RunProbe(HostRecord()); }

  Seen FlagHeld() {
    const JobRecord record = HostRecord();
    WriteJob(record);
    // Open as a virus scanner would: reading, without delete sharing.
    HANDLE holder = CreateFileA(flag_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    const RunResult run = Run();
    CloseHandle(holder);
    return Found(run, record);
  }

  Seen LaunchFailed() {
    JobRecord record = HostRecord();
    host::SetField(record.szExecProg, folder_ + "no-such-program.exe");
    return RunProbe(record);
  }

  Seen Version() {
    JobRecord record = HostRecord();
    host::SetField(record.szVer, "9.9");
    return RunProbe(record);
  }

  // A file longer than a record, too: the agent cuts it before it looks.
  Seen Signature() {
    JobRecord record = HostRecord();
    host::SetField(record.szSig, "!WDY");
    WriteRecordBytes(host::RecordBytes(record) + std::string(sizeof record / 2, 'T'));
    EXPECT_TRUE(host::CreateFlagFile(flag_));
    return Found(Run(), record);
  }

  Seen FlagMissing() {
    const JobRecord record = HostRecord();
    WriteJob(record, false);
    return Found(Run(), record);
  }

  // The host's own flag file exists; the record cannot name it.
  Seen FlagPathUnterminated() {
    JobRecord record = HostRecord();
    std::memset(record.szFlagFile, 'x', sizeof record.szFlagFile);
    return RunProbe(record);
  }

  Seen Workdir() {
    JobRecord record = HostRecord();
    host::SetField(record.szWorkDir, folder_ + "missing");
    return RunProbe(record);
  }

  // The program, run in the working directory, removes the directory the
  // agent started in, which the agent then cannot go back to.
  Seen WorkdirLost() {
    const std::string start = folder_ + "start";
    const std::string work = folder_ + "work";
    MakeDir(start);
    MakeDir(work);
    char system[MAX_PATH];
    const UINT n = GetSystemDirectoryA(system, MAX_PATH);
    JobRecord record = HostRecord();
    host::SetField(record.szExecProg, std::string(system, n) + "\\cmd.exe");
    host::SetField(record.szArgs, "/c rmdir \"" + start + "\"");
    host::SetField(record.szWorkDir, work);
    RunOptions options;
    options.currentDirectory = start;
    Seen seen = RunProbe(record, options);
    seen.program = host::PathExists(start) ? Program::kNotStarted : Program::kRan;
    return seen;
  }

  Seen NoRecordPath() {
    const JobRecord record = HostRecord();
    WriteJob(record);
    RunOptions options;
    options.useRawArguments = true;
    return Found(Run(options), record);
  }

  Seen RecordHeld() {
    const JobRecord record = HostRecord();
    WriteJob(record);
    HANDLE holder = CreateFileA(record_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    const RunResult run = Run();
    CloseHandle(holder);
    return Found(run, record);
  }

  // Once the program runs (the started marker is stored), another process
  // takes the record against writing until the agent has ended.
  Seen OutcomeLost() {
    const JobRecord record = SleeperRecord({"2500", pids_});
    WriteJob(record);
    HANDLE holder = INVALID_HANDLE_VALUE;
    onStarted_ = [&](HANDLE, HANDLE) {
      if (!WaitForSleepers(1)) return;
      holder = CreateFileA(record_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    RunOptions options;
    options.input = Input::kHeldPipe;
    const RunResult run = Run(options);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "the record was not held: error " << GetLastError();
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    Seen seen = Found(run, record);
    bool ended = false;
    seen.program = !SleeperPids(&ended).empty() && ended ? Program::kRan : Program::kNotStarted;
    return seen;
  }

  // The agent alone is ended while the program runs.
  Seen AgentKilled() {
    const JobRecord record = SleeperRecord({"60000", pids_});
    WriteJob(record);
    HANDLE sleeper = nullptr;
    onStarted_ = [&](HANDLE, HANDLE agent) {
      bool ended = false;
      if (WaitForSleepers(1)) {
        sleeper = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, SleeperPids(&ended)[0]);
      }
      TerminateProcess(agent, kKillersCode);
    };
    RunOptions options;
    options.input = Input::kHeldPipe;
    Seen seen = Found(Run(options), record);
    seen.killersCode = kKillersCode;
    seen.program = Program::kNotStarted;
    if (sleeper != nullptr) {
      seen.program = WaitForSingleObject(sleeper, 0) == WAIT_TIMEOUT ? Program::kStillRunning
                                                                     : Program::kEnded;
      TerminateProcess(sleeper, 1);
      WaitForSingleObject(sleeper, kEndWaitMs);
      CloseHandle(sleeper);
    }
    return seen;
  }

  // The host library's time limit, on a program that has started another;
  // a limit the sleepers did not both start within is tried again, longer.
  Seen TimeLimit() {
    host::RunRequest request;
    request.agentPath = Paths().agent;
    request.job.program = sleeper_;
    request.job.arguments = host::JoinArguments({"60000", pids_, "1"});
    host::RunResult result;
    for (std::uint32_t limit = kFirstLimitMs; limit <= kLastLimitMs; limit *= 2) {
      DeleteFileA(pids_.c_str());
      request.timeoutMs = limit;
      result = host::RunJob(request);
      bool ended = false;
      if (!result.prepared || SleeperPids(&ended).size() >= 2) break;
    }
    EXPECT_TRUE(result.prepared) << result.problem;
    EXPECT_TRUE(result.seen.timedOut);
    Seen seen;
    seen.exitCode = result.seen.agentExitCode;
    seen.record = result.seen.record;
    seen.flagLeft = !result.seen.flagDeleted;
    seen.hostExitCode = host::NewRecord().lExitCode;
    bool ended = false;
    const std::vector<DWORD> pids = SleeperPids(&ended);
    EXPECT_EQ(pids.size(), 2U) << "the sleepers did not both start";
    seen.program = pids.empty() ? Program::kNotStarted : Program::kEnded;
    for (DWORD pid : pids) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (process == nullptr) continue;  // gone altogether
      if (WaitForSingleObject(process, kEndWaitMs) != WAIT_OBJECT_0)
        seen.program = Program::kStillRunning;
      CloseHandle(process);
    }
    if (ended) seen.program = Program::kRan;
    return seen;
  }

 protected:
  std::string sleeper_;
  std::string pids_;
};

struct Case {
  const char* name;
  Seen (OutcomeRowTest::*run)();
};

const Case kCases[] = {
    {"ran", &OutcomeRowTest::Ran},
    {"flag-held", &OutcomeRowTest::FlagHeld},
    {"launch-failed", &OutcomeRowTest::LaunchFailed},
    {"version", &OutcomeRowTest::Version},
    {"signature", &OutcomeRowTest::Signature},
    {"flag-missing", &OutcomeRowTest::FlagMissing},
    {"flag-path-unterminated", &OutcomeRowTest::FlagPathUnterminated},
    {"workdir", &OutcomeRowTest::Workdir},
    {"workdir-lost", &OutcomeRowTest::WorkdirLost},
    {"no-record-path", &OutcomeRowTest::NoRecordPath},
    {"record-held", &OutcomeRowTest::RecordHeld},
    {"outcome-lost", &OutcomeRowTest::OutcomeLost},
    {"agent-killed", &OutcomeRowTest::AgentKilled},
    {"time-limit", &OutcomeRowTest::TimeLimit},
};

std::string Hex(std::uint32_t value) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

const Case* CaseFor(const TableRow& row) {
  for (const Case& c : kCases) {
    if (row.name == c.name) return &c;
  }
  return nullptr;
}

// The agent's exit code, the flag file and the program, as the row says.
void ExpectCodes(const TableRow& row, const Seen& seen) {
  const std::uint32_t exitCode = row.exit == ExitCell::kKillers ? seen.killersCode : row.exitCode;
  EXPECT_EQ(seen.exitCode, exitCode) << "the agent's exit code";
  EXPECT_EQ(seen.flagLeft, row.flagLeft) << "the flag file left";
  EXPECT_STREQ(ProgramName(seen.program), ProgramName(row.program)) << "the program";
}

// What the row's lExitCode cell stands for in this case.
std::int32_t ExpectedExitCode(const TableRow& row, const Seen& seen) {
  switch (row.exitCodeCell) {
    case ExitCodeCell::kProgram:
      return seen.programExitCode;
    case ExitCodeCell::kHost:
      return seen.hostExitCode;
    case ExitCodeCell::kValue:
      break;
  }
  return row.exitCodeValue;
}

// The record as the row says, and nothing else of it changed.
void ExpectRecord(const TableRow& row, const Seen& seen) {
  JobRecord record{};
  ASSERT_TRUE(host::RecordFromBytes(seen.record, &record))
      << "a record of " << seen.record.size() << " bytes";
  EXPECT_EQ(seen.record.size(), sizeof(JobRecord)) << "the record file's length";
  EXPECT_EQ(Hex(static_cast<std::uint32_t>(record.lErrorCode)), Hex(row.status)) << "lErrorCode";
  const std::int32_t lExitCode = ExpectedExitCode(row, seen);
  EXPECT_EQ(record.lExitCode, lExitCode) << "lExitCode";
  if (!seen.written.empty()) {
    EXPECT_EQ(seen.record.substr(0, offsetof(JobRecord, lErrorCode)),
              seen.written.substr(0, offsetof(JobRecord, lErrorCode)))
        << "the agent changed more than lErrorCode and lExitCode";
  }
}

TEST_P(OutcomeRowTest, TheAgentDoesWhatTheRowSays) {
  const TableRow& row = GetParam();
  ASSERT_TRUE(row.problem.empty()) << "row " << row.name << ": " << row.problem;
  const Case* found = CaseFor(row);
  ASSERT_NE(found, nullptr) << "the document's row " << row.name << " has no case here";
  const Seen seen = (this->*found->run)();
  if (HasFatalFailure()) return;
  ExpectCodes(row, seen);
  ExpectRecord(row, seen);
}

INSTANTIATE_TEST_SUITE_P(DecisionTable, OutcomeRowTest, ::testing::ValuesIn(DecisionTable()),
                         RowName());

TEST(DecisionTableTest, EveryCaseHasItsRowInTheDocument) {
  const std::vector<TableRow> rows = DecisionTable();
  for (const Case& c : kCases) {
    int count = 0;
    for (const TableRow& row : rows) count += row.name == c.name ? 1 : 0;
    EXPECT_EQ(count, 1) << "rows named " << c.name;
  }
}

}  // namespace
}  // namespace e2e
