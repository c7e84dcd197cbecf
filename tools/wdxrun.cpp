// wdxrun: run one program through ntagent, the way a host would.
//
//   wdxrun [OPTION ...] [--] PROGRAM [ARG ...]      (wdxrun --help lists them)
//
// Writes a job record into a fresh temporary folder, creates the flag file,
// starts the agent (by default the ntagent.exe beside this program) with this
// console in a job object, blocks until the agent has ended, and prints the
// outcome on standard output. Exits with the program's exit code when it ran;
// otherwise 127 when the program was not found, 126 when it was found but
// could not be started, 125 when the agent itself failed or wdxrun was
// misused, 124 when --timeout ended the job, and 0xC000013A (the code of a
// program ended by Ctrl-C) when Ctrl-C or Ctrl-Break ended it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/job_host.h"
#include "wdxrun_options.h"
#include "wdxrun_quote.h"

namespace {

constexpr UINT kExitTimedOut = 124;
constexpr UINT kExitMisuse = 125;
constexpr UINT kExitInterrupted = 0xC000013AU;
// What the job's processes end with when the time is up.
constexpr UINT kTimedOutProcessCode = ERROR_TIMEOUT;

// Set by the console's control handler; the main thread does the rest.
HANDLE g_interrupt = nullptr;
// Set once the main thread has cleaned up, so a closing console waits for it.
HANDLE g_cleanedUp = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: give the main thread its time.
      SetEvent(g_interrupt);
      WaitForSingleObject(g_cleanedUp, 4000);
      return TRUE;
    default:
      return FALSE;
  }
}

int Misuse(const std::string& problem) {
  std::fprintf(stderr, "wdxrun: %s\n", problem.c_str());
  std::fprintf(stderr, "Try 'wdxrun --help' for the options.\n");
  return kExitMisuse;
}

// The record's program and argument text for the words given.
bool JobTexts(const wdxrun::Options& options, std::string* program, std::string* argText) {
  *program = options.words[0];
  const std::vector<std::string> args(options.words.begin() + 1, options.words.end());
  if (options.shell) {
    *argText = wdxrun::ShellText(args);
    return true;
  }
  std::string problem;
  const bool batch = wdxrun::IsBatchName(*program) ||
                     wdxrun::IsBatchName(wdxrun::FindProgram(*program, options.dir));
  if (!batch) {
    *argText = host::JoinArguments(args);
    return true;
  }
  if (wdxrun::CheckBatchProgram(*program, &problem) &&
      wdxrun::BatchArguments(args, argText, &problem)) {
    return true;
  }
  std::fprintf(stderr, "wdxrun: %s\n", problem.c_str());
  return false;
}

bool FillRecord(const std::string& program, const std::string& argText, const std::string& dir,
                bool shell, const std::string& flagPath, JobRecord* record) {
  *record = host::NewRecord();
  struct Field {
    char* field;
    std::size_t width;
    const std::string& text;
    const char* what;
  };
  const Field fields[] = {
      {record->szFlagFile, sizeof record->szFlagFile, flagPath, "flag file path"},
      {record->szExecProg, sizeof record->szExecProg, program, "program"},
      {record->szArgs, sizeof record->szArgs, argText, "argument text"},
      {record->szWorkDir, sizeof record->szWorkDir, dir, "working directory"},
  };
  for (const Field& f : fields) {
    if (!host::SetField(f.field, f.width, f.text)) {
      std::fprintf(stderr, "wdxrun: the %s is %u characters; a record holds at most %u\n", f.what,
                   static_cast<unsigned>(f.text.size()), static_cast<unsigned>(f.width - 1));
      return false;
    }
  }
  record->bUseShell = shell ? 1 : 0;
  return true;
}

// A text as a JSON string. Texts are in the ANSI code page; everything
// outside printable ASCII goes out as \u escapes, so the output is ASCII.
std::string JsonString(const std::string& text) {
  std::wstring wide;
  if (!text.empty()) {
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  }
  std::string out = "\"";
  for (wchar_t c : wide) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

struct Report {
  const char* kind = "agent failed";  // or ran, launch failed, timed out, interrupted
  std::string line;
  std::uint32_t exitCode = kExitMisuse;
};

void Print(const Report& report, const host::JobOutcome& outcome, bool json) {
  if (!json) {
    std::printf("%s\n", report.line.c_str());
    return;
  }
  const bool whole = outcome.recordAtEnd.size() >= sizeof(JobRecord);
  const bool ran = std::strcmp(report.kind, "ran") == 0;
  const auto number = [](long long value) { return std::to_string(value); };
  std::string text = "{\"outcome\":" + JsonString(report.kind);
  text += ",\"exitCode\":" + number(report.exitCode);
  text += ",\"programExitCode\":" + (ran ? number(outcome.record.lExitCode) : "null");
  text += ",\"status\":" +
          (whole ? number(static_cast<std::uint32_t>(outcome.record.lErrorCode)) : "null");
  text += ",\"agentExitCode\":" +
          (outcome.agentStarted ? number(outcome.agentExitCode) : std::string("null"));
  text += std::string(",\"flagDeleted\":") + (outcome.flagDeleted ? "true" : "false");
  text += ",\"line\":" + JsonString(report.line) + "}";
  std::printf("%s\n", text.c_str());
}

Report Describe(const host::JobOutcome& outcome, const host::OutcomeContext& context) {
  const host::OutcomeReport described = host::DescribeOutcome(outcome, context);
  Report report;
  report.line = described.line;
  report.exitCode = described.exitCode;
  report.kind = described.line.compare(0, 4, "ran:") == 0      ? "ran"
                : described.line.compare(0, 7, "launch ") == 0 ? "launch failed"
                                                               : "agent failed";
  return report;
}

// A job object that ends every process in it when its last handle closes,
// so nothing the job started outlives wdxrun.
HANDLE MakeJobObject() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Ends every process of the job and waits until the agent has gone.
void EndJob(HANDLE job, HANDLE agent, UINT code) {
  if (job != nullptr) TerminateJobObject(job, code);
  if (WaitForSingleObject(agent, 10000) != WAIT_OBJECT_0) TerminateProcess(agent, code);
  WaitForSingleObject(agent, 10000);
}

}  // namespace

int main(int argc, char** argv) {
  wdxrun::Options options;
  std::string problem;
  switch (wdxrun::ParseOptions(argc, argv, &options, &problem)) {
    case wdxrun::ParseResult::kHelp:
      std::fputs(wdxrun::Usage(), stdout);
      return 0;
    case wdxrun::ParseResult::kVersion:
      std::fputs(wdxrun::Version(), stdout);
      return 0;
    case wdxrun::ParseResult::kMisuse:
      return Misuse(problem);
    case wdxrun::ParseResult::kRun:
      break;
  }
  if (options.agent.empty()) options.agent = host::ExecutableDir() + "ntagent.exe";

  std::string program;
  std::string argText;
  if (!JobTexts(options, &program, &argText)) return kExitMisuse;

  // Ctrl-C from here on ends the job and removes its folder.
  g_interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  const std::string folder = host::MakeTempFolder("wdx");
  if (folder.empty()) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "wdxrun: cannot make a temporary folder: %s (error %lu)\n",
                 host::SystemMessage(error).c_str(), error);
    return kExitMisuse;
  }
  const std::string recordPath = folder + "job.rec";
  const std::string flagPath = folder + "job.flg";
  const auto finish = [&](UINT code) {
    host::RemoveFolder(folder);
    std::fflush(stdout);
    SetEvent(g_cleanedUp);
    ExitProcess(code);
  };

  JobRecord record;
  if (!FillRecord(program, argText, options.dir, options.shell, flagPath, &record)) {
    finish(kExitMisuse);
  }
  if (!host::WriteWholeFile(recordPath, &record, sizeof record) ||
      !host::CreateFlagFile(flagPath)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "wdxrun: cannot write the job files in %s: %s (error %lu)\n",
                 folder.c_str(), host::SystemMessage(error).c_str(), error);
    finish(kExitMisuse);
  }

  host::AgentLaunch launch;
  launch.agentPath = options.agent;
  launch.recordPath = recordPath;
  if (options.debug) launch.extraArguments.emplace_back("1");
  // Suspended until it is in the job, so nothing it starts escapes the job.
  // In a process group of its own, where Ctrl-C is off for the agent and the
  // program: Ctrl-C reaches wdxrun alone, which ends the job, and the job
  // cannot finish first on a program the key press ended.
  launch.creationFlags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  const host::OutcomeContext context{options.agent, options.dir};

  HANDLE job = MakeJobObject();
  std::fflush(stdout);
  host::JobOutcome outcome;
  PROCESS_INFORMATION agent;
  outcome.agentStarted = host::StartAgent(launch, &agent, &outcome.startError);
  if (!outcome.agentStarted) {
    const Report report = Describe(outcome, context);
    Print(report, outcome, options.json);
    finish(report.exitCode);
  }
  if (job == nullptr || !AssignProcessToJobObject(job, agent.hProcess)) {
    const DWORD error = GetLastError();
    if (options.timeoutMs != 0) {
      // Without the job a time-out could end the agent but not its program.
      TerminateProcess(agent.hProcess, kExitMisuse);
      std::fprintf(stderr,
                   "wdxrun: cannot put the agent in a job object for --timeout: %s "
                   "(error %lu)\n",
                   host::SystemMessage(error).c_str(), error);
      finish(kExitMisuse);
    }
    if (job != nullptr) CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(agent.hThread);
  CloseHandle(agent.hThread);

  // Block until the agent ends, the time is up or the console interrupts.
  const HANDLE waitFor[] = {agent.hProcess, g_interrupt};
  DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE,
                                      options.timeoutMs != 0 ? options.timeoutMs : INFINITE);
  if (woke == WAIT_FAILED) {
    // Not expected with two good handles; the agent's end is still the outcome.
    WaitForSingleObject(agent.hProcess, INFINITE);
    woke = WAIT_OBJECT_0;
  }
  // Ctrl-Break reaches the agent and the program too, and the job can end
  // before the control handler here has run: an agent that ended without
  // finishing the job gets a moment for the interrupt to show.
  if (woke == WAIT_OBJECT_0) {
    const bool finished = !host::PathExists(flagPath);
    if (WaitForSingleObject(g_interrupt, finished ? 0 : 250) == WAIT_OBJECT_0) {
      woke = WAIT_OBJECT_0 + 1;
    }
  }
  Report report;
  if (woke == WAIT_TIMEOUT) {
    EndJob(job, agent.hProcess, kTimedOutProcessCode);
    report.kind = "timed out";
    report.line = "timed out after " + options.timeoutText +
                  " s: the agent and everything it started were ended";
    report.exitCode = kExitTimedOut;
  } else if (woke == WAIT_OBJECT_0 + 1) {
    EndJob(job, agent.hProcess, kExitInterrupted);
    report.kind = "interrupted";
    report.line = "interrupted: the agent and everything it started were ended";
    report.exitCode = kExitInterrupted;
  }
  host::FinishOutcome(agent.hProcess, recordPath, flagPath, &outcome);
  if (woke == WAIT_OBJECT_0) {
    report = Describe(outcome, context);
    // The agent ended by the console's Ctrl-C, whatever the handler here saw.
    if (outcome.agentExitCode == kExitInterrupted && !outcome.flagDeleted) {
      EndJob(job, agent.hProcess, kExitInterrupted);
      report.kind = "interrupted";
      report.line = "interrupted: the agent and everything it started were ended";
      report.exitCode = kExitInterrupted;
    }
  }
  CloseHandle(agent.hProcess);
  Print(report, outcome, options.json);
  // Closing the job ends whatever the program left running.
  if (job != nullptr) CloseHandle(job);
  finish(report.exitCode);
}
