// wdxrun: run one program through ntagent, the way a host would.
//
//   wdxrun [OPTION ...] [--] PROGRAM [ARG ...]      (wdxrun --help lists them)
//
// A thin command over the host library: it turns its words into a job
// (host/command_text.h chooses the argument rule by the file the agent's own
// search finds), runs it (host/windows_run.h: a temporary folder, the agent
// in a job object, a blocking wait) and prints the outcome
// (host/outcome.h) on standard output. Exits with the program's exit code
// when it ran; otherwise 127 when the program was not found, 126 when it was
// found but could not be started, 125 when the agent itself failed, left no
// outcome or wdxrun was misused, 124 when --timeout ended the job, and
// 0xC000013A (the code of a program ended by Ctrl-C) when Ctrl-C or
// Ctrl-Break ended it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/command_text.h"
#include "host/outcome.h"
#include "host/windows_run.h"
#include "wdxrun_options.h"

namespace host = ntagent::host;

namespace {

constexpr int kExitMisuse = 125;
// How long a closing console's handler waits for the main thread's clean-up
// (the system ends the process about five seconds after the event).
constexpr DWORD kCloseCleanUpMs = 4000;
// Printable ASCII ends below DEL.
constexpr wchar_t kAsciiDelete = 0x7F;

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
      WaitForSingleObject(g_cleanedUp, kCloseCleanUpMs);
      return TRUE;
    default:
      return FALSE;
  }
}

int Misuse(const std::string& problem) {
  (void)std::fprintf(stderr, "wdxrun: %s\n", problem.c_str());
  (void)std::fprintf(stderr, "Try 'wdxrun --help' for the options.\n");
  return kExitMisuse;
}

// A wide text for a message: printable ASCII as it is, the rest as \uXXXX.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < kAsciiDelete) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

// The job's texts are in the agent's code page: UTF-8 with --utf8, else ANSI.
bool g_utf8 = false;

std::wstring WideText(const std::string& text) {
  return g_utf8 ? host::WideFromUtf8(text) : host::WideFromAnsi(text);
}

// A text as a JSON string. Everything outside printable ASCII goes out as \u
// escapes, so the output is ASCII.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (wchar_t c : WideText(text)) {
    if (c == L'"' || c == L'\\') out += '\\';
    out += Escaped(std::wstring(1, c));
  }
  return out + "\"";
}

void Print(const host::Outcome& outcome, const std::string& line, bool json) {
  if (!json) {
    // The console shows ANSI text; a name it cannot show there shows as '?'.
    std::string shown = line;
    if (g_utf8) (void)host::AnsiFromWide(WideText(line), &shown);
    (void)std::printf("%s\n", shown.c_str());
    return;
  }
  // Every code is the unsigned 32-bit value Windows gives it.
  const auto number = [](std::uint32_t value) { return std::to_string(value); };
  const bool ran = outcome.kind == host::OutcomeKind::kRan;
  std::string text = "{\"outcome\":" + JsonString(host::KindName(outcome.kind));
  text += ",\"exitCode\":" + number(outcome.hostExitCode);
  text += ",\"programExitCode\":" + (ran ? number(outcome.programExitCode) : "null");
  text += ",\"status\":" + (outcome.recordWhole ? number(outcome.status) : "null");
  text += ",\"agentExitCode\":" +
          (outcome.agentStarted ? number(outcome.agentExitCode) : std::string("null"));
  text += std::string(",\"flagDeleted\":") + (outcome.flagDeleted ? "true" : "false");
  text += std::string(",\"lost\":") + (outcome.lost ? "true" : "false");
  text += ",\"line\":" + JsonString(line) + "}";
  (void)std::printf("%s\n", text.c_str());
}

// wdxrun's words in the code page of the agent it starts: UTF-8 with
// --utf8, else the ANSI code page. False, after saying which, when one holds
// a character that code page cannot: in the ANSI code page it would reach the
// program as '?'; UTF-8 lacks only unpaired surrogates, half a character.
bool RecordWords(int argc, wchar_t** wargv, std::vector<std::string>* words) {
  // Options are ASCII, so the UTF-8 words tell whether --utf8 is given.
  std::vector<std::string> utf8;
  std::vector<bool> heldUtf8;
  for (int i = 0; i < argc; ++i) {
    std::string word;
    heldUtf8.push_back(host::Utf8FromWide(wargv[i], &word));
    utf8.push_back(word);
  }
  wdxrun::Options options;
  std::string problem;
  const bool run = wdxrun::ParseOptions(utf8, &options, &problem) == wdxrun::ParseResult::kRun;
  g_utf8 = options.utf8;
  std::vector<bool> held = heldUtf8;
  *words = utf8;
  if (!g_utf8) {
    for (int i = 0; i < argc; ++i) {
      held[static_cast<std::size_t>(i)] =
          host::AnsiFromWide(wargv[i], &(*words)[static_cast<std::size_t>(i)]);
    }
  }
  // Where the program's words begin, to name the word as the user sees it.
  const std::size_t first = run ? words->size() - options.words.size() : words->size();
  for (std::size_t i = 1; i < held.size(); ++i) {
    if (held[i]) continue;
    const std::string shown = "\"" + Escaped(wargv[i]) + "\"";
    const std::string which = i < first ? "option word " + shown
                              : i == first
                                  ? "the program name " + shown
                                  : "argument " + std::to_string(i - first) + ", " + shown + ",";
    if (g_utf8) {
      (void)std::fprintf(stderr,
                         "wdxrun: %s holds an unpaired surrogate, half a character, which UTF-8 "
                         "cannot hold\n",
                         which.c_str());
    } else {
      (void)std::fprintf(stderr,
                         "wdxrun: %s holds a character the ANSI code page (%u) cannot hold; it "
                         "would reach the program as '?'; --utf8 passes it on, through the UTF-8 "
                         "agent\n",
                         which.c_str(), GetACP());
    }
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  if (host::FolderGuardRequested()) return host::RunFolderGuard();
  std::vector<std::string> words;
  if (!RecordWords(argc, wargv, &words)) return kExitMisuse;
  wdxrun::Options options;
  std::string problem;
  switch (wdxrun::ParseOptions(words, &options, &problem)) {
    case wdxrun::ParseResult::kHelp:
      (void)std::fputs(wdxrun::Usage(), stdout);
      return 0;
    case wdxrun::ParseResult::kVersion:
      (void)std::fputs(wdxrun::Version(), stdout);
      return 0;
    case wdxrun::ParseResult::kMisuse:
      return Misuse(problem);
    case wdxrun::ParseResult::kRun:
      break;
  }
  if (options.agent.empty()) {
    options.agent = host::ExecutableDir() + (options.utf8 ? "ntagent-utf8.exe" : "ntagent.exe");
  } else if (options.utf8 &&
             !host::AnsiFromWide(host::WideFromUtf8(options.agent), &options.agent)) {
    // The agent is started by its ANSI name, whatever its job's code page.
    return Misuse("--agent names a path the ANSI code page cannot hold");
  }

  host::RunRequest request;
  request.agentPath = options.agent;
  request.utf8 = options.utf8;
  request.job.program = options.words[0];
  request.job.workDir = options.dir;
  request.job.shell = options.shell;
  request.debug = options.debug;
  request.timeoutMs = options.timeoutMs;
  // The job's environment: the agent's search and the program see it, so
  // the program is looked up in its PATH too.
  request.environment = options.environment;
  const std::vector<std::string> args(options.words.begin() + 1, options.words.end());
  const std::string found = options.shell
                                ? std::string()
                                : host::FindProgramOnDisk(request.job.program, options.dir,
                                                          options.environment, options.utf8);
  const host::TextRule rule = host::RuleFor(options.shell, request.job.program, found);
  if (!host::ArgumentText(rule, request.job.program, args, &request.job.arguments, &problem)) {
    (void)std::fprintf(stderr, "wdxrun: %s\n", problem.c_str());
    return kExitMisuse;
  }

  // Ctrl-C from here on ends the job and removes its folder.
  g_interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  request.interrupt = g_interrupt;
  // SIGTERM, SIGHUP or a closed terminal end wdxrun under wine without a
  // console event: the guard removes the job's folder then.
  request.guardFolder = true;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  const host::RunResult result = host::RunJob(request);
  int code = kExitMisuse;
  if (!result.prepared) {
    (void)std::fprintf(stderr, "wdxrun: %s\n", result.problem.c_str());
  } else {
    const host::Outcome outcome = host::Classify(result.seen);
    host::OutcomeContext context;
    // The line is in the job's code page: the agent's path and the system's
    // words come in the ANSI one.
    const auto asJob = [](const std::string& ansi) {
      std::string text = ansi;
      if (g_utf8) (void)host::Utf8FromWide(host::WideFromAnsi(ansi), &text);
      return text;
    };
    context.agentPath = asJob(options.agent);
    context.workDir = options.dir;
    context.limitText = options.timeoutText;
    if (!result.seen.agentStarted)
      context.startErrorText = asJob(host::SystemMessage(result.seen.startError));
    Print(outcome, host::Describe(outcome, context), options.json);
    code = static_cast<int>(outcome.hostExitCode);
  }
  (void)std::fflush(stdout);
  SetEvent(g_cleanedUp);
  ExitProcess(static_cast<UINT>(code));
}
