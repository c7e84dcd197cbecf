// replay_sim: the simulated half of the differential replay.
//
//   replay_sim [--windows] OUT_DIR SCENARIO_FILE...
//
// The simulated NT deletes as wine does (legacy semantics) unless --windows
// asks for Windows 10 on NTFS: POSIX delete semantics and the universal C
// runtime's reading of a handle block (the observations the conformance
// pack compares a real Windows with). For each scenario file it decides whether the real platform
// can set the scenario up, runs it against the simulated NT and writes, numbered in argument order:
//   OUT_DIR/NNNN.setup  the machine to build and the agent's start (observe.h)
//   OUT_DIR/NNNN.sim    what a host and the program observed
//   OUT_DIR/NNNN.calls  the simulated run's platform calls
// and one line per scenario to OUT_DIR/index: "NNNN replay NAME" or
// "NNNN skip NAME REASON".
//
// Standard streams the platform cannot hand a background agent (a console)
// are replaced by files on both sides before the run, so both runs see the
// same kinds; a console's line-at-a-time reads are not replayed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "observe.h"
#include "scenario/scenario.h"

namespace {

using agent_scenario::Prepared;
using agent_scenario::Scenario;
using replay::Hex;
using replay::Item;

bool IsUnc(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

bool EndsWithFolded(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Why the platform cannot set the scenario up; empty when it can. A delete
// semantics other than the platform's cannot be set up while a file is held.
std::string Unsettable(const Scenario& s, sim::DeleteSemantics platform) {
  if (!s.faults.empty()) return "injected-failure";
  if (!s.shortWrites.empty()) return "short-write";
  if (!s.notReady.empty()) return "drive-not-ready";
  if (s.stdinReadError != 0) return "stdin-read-error";
  if (s.stderrWriteError != 0) return "stderr-write-error";
  if (s.deleteSemantics && *s.deleteSemantics != platform && !s.holds.empty())
    return platform == sim::DeleteSemantics::Legacy ? "posix-delete-not-on-wine"
                                                    : "legacy-delete-not-on-windows";
  for (char letter : s.drives) {
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    if (upper == 'Z') return "drive-z-is-wine-root";
    if (upper < 'A' || upper > 'Z') return "bad-drive";
  }
  for (const auto& file : s.files) {
    if (IsUnc(file.path)) return "network-share";
    // The machine takes names of any length; the platform's ANSI calls stop
    // short of MAX_PATH.
    if (agent_scenario::Canonical(file.path).size() >= 248) return "path-too-long";
  }
  if (s.startDir.size() >= 248) return "path-too-long";
  // The platform starts no process in a folder named by blanks and dots.
  if (s.startDir.find_first_not_of(" .") == std::string::npos) return "start-dir-not-a-path";
  if (IsUnc(s.startDir)) return "network-share";
  return std::string();
}

char UpperLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the text begins with `prefix`, letters in any case.
bool StartsFolded(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (UpperLetter(text[i]) != UpperLetter(prefix[i])) return false;
  return true;
}

// A variable the replay's own programs read (the probe's NTPROBE_*, wine's
// WINE*): a scenario that set one would steer the real run, not describe it.
std::string ControlVariable(const Scenario& s) {
  for (const std::string& entry : s.environment) {
    if (StartsFolded(entry, "NTPROBE_") || StartsFolded(entry, "WINE"))
      return "sets-a-control-variable";
  }
  return std::string();
}

// Why a path cannot be stood for on the test platform, or may reach beyond
// the scenario: a network share (there is no network); a name wine takes as
// a Unix one (one leading slash, the Z: drive that is the host's root, the
// NT forms \??\ and \\?\ through which wine reaches the host's root).
// Empty when none applies. (A drive letter the scenario does not add exists
// on neither side: the replay maps only the scenario's drives, and the
// driver refuses a run whose looked-up paths exist on the platform alone.)
std::string OutsidePath(const std::string& path) {
  if (StartsFolded(path, "\\??\\") || StartsFolded(path, "\\\\?\\") ||
      StartsFolded(path, "\\\\.\\"))
    return "nt-path-under-wine";
  if (IsUnc(path)) return "network-path";
  if (!path.empty() && path[0] == '/') return "unix-path-under-wine";
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = UpperLetter(path[0]);
    // Wine's Z: is the host's root folder.
    if (drive == 'Z') return "unix-path-under-wine";
  }
  return std::string();
}

// A per-drive variable (=D:=...) whose folder lies outside what the replay
// maps would lead a drive-relative name there.
std::string DriveVariableOutside(const Scenario& s) {
  for (const std::string& entry : s.environment) {
    if (entry.size() < 4 || entry[0] != '=' || entry[2] != ':' || entry[3] != '=') continue;
    const std::string reason = OutsidePath(entry.substr(4));
    if (!reason.empty()) return "drive-variable-" + reason;
  }
  return std::string();
}

// A run that reaches a path the test platform cannot stand for, or one
// outside the scenario's drives: the paths as written and as the machine
// resolved them at each call (a drive-relative name goes through the
// per-drive variables).
std::string PlatformOnlyPath(const Scenario& s) {
  for (const auto& file : s.files)
    if (!OutsidePath(file.path).empty()) return OutsidePath(file.path);
  if (!OutsidePath(s.startDir).empty()) return OutsidePath(s.startDir);
  for (const sim::Call& call : sim::Calls()) {
    switch (call.op) {
      case sim::Op::CreateFileA:
      case sim::Op::GetFileAttributesA:
      case sim::Op::FindFirstFileA:
      case sim::Op::SetCurrentDirectoryA:
      case sim::Op::DeleteFileA:
      case sim::Op::CreateProcessA:
        break;
      default:
        continue;
    }
    if (!OutsidePath(call.arg).empty()) return OutsidePath(call.arg);
    if (!OutsidePath(call.full).empty()) return OutsidePath(call.full);
  }
  return std::string();
}

// Every path the simulated agent looked up, as resolved: the real run may
// take place only where each of them is what the scenario made, or absent
// (the driver checks), so the real agent can find nothing but the
// scenario's own files: never a program of the platform's.
std::string LookedUp() {
  std::vector<std::string> seen;
  std::string out;
  for (const sim::Call& call : sim::Calls()) {
    if (call.full.empty()) continue;
    bool known = false;
    for (const std::string& path : seen) known = known || path == call.full;
    if (known) continue;
    seen.push_back(call.full);
    out += Item("looked", Hex(call.full));
  }
  return out;
}

sim::Stream Settable(sim::Stream kind) {
  return kind == sim::Stream::Console ? sim::Stream::File : kind;
}

const char* KindName(sim::Stream kind) {
  switch (kind) {
    case sim::Stream::Pipe:
      return "pipe";
    case sim::Stream::Invalid:
      return "invalid";
    case sim::Stream::Null:
      return "null";
    default:
      return "file";
  }
}

std::string PathState(const std::string& path) {
  try {
    if (!sim::Exists(path)) return "none";
    return sim::ReadFile(path) ? "file" : "dir";
  } catch (const std::invalid_argument&) {
    return "none";
  }
}

// A program that removes the agent's start directory may only do so on the
// platform when that folder is the scenario's own: never a drive's root or
// a folder the platform brings (under wine the prefix's C: holds links into
// the host's home folder).
std::string UnsafeAct(const Scenario& s, const Prepared& p) {
  if (!agent_scenario::Does(s.acts, agent_scenario::Act::kRemoveStartDir)) return std::string();
  const std::string& dir = p.startDir;
  std::string folded;
  for (char c : dir) folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (folded.size() <= 3) return "act-removes-a-drive";
  for (const char* own : {"C:\\WINDOWS", "C:\\USERS", "C:\\PROGRAM", "C:\\PROGRAMDATA"})
    if (folded.compare(0, std::strlen(own), own) == 0) return "act-removes-platform-files";
  return std::string();
}

std::string Setup(const Scenario& s, const Prepared& p, const std::string& commandLine) {
  std::string out;
  for (char letter : s.drives) {
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    if (upper != 'C') out += Item("drive", std::string(1, upper));
  }
  bool wide = false;
  std::size_t serial = 0;
  for (const auto& file : s.files) {
    if (file.directory) {
      out += Item("dir", Hex(file.path));
    } else if (file.program) {
      out += Item(file.wide ? "prog64" : "prog", Hex(file.path));
      wide = wide || file.wide;
    } else {
      const std::string bytes =
          "\x01"
          "file#" +
          std::to_string(serial++) + "\x01";
      out += Item(file.readOnly ? "rofile" : "file", Hex(file.path) + " " + Hex(bytes));
    }
  }
  if (wide) out += Item("needs", "64");
  out += Item("record",
              std::string(1, static_cast<char>(s.recordKind)) + " " + Hex(p.host.value_or("")));
  out += Item("flag", std::string(1, static_cast<char>(s.flagKind)) + " " +
                          Hex("\x01"
                              "flag\x01"));
  out += Item("startdir", Hex(s.startDir));
  for (const std::string& entry : p.environment) out += Item("env", Hex(entry));
  out += Item("cmdline", Hex(commandLine));
  out += Item("stdin", std::string(KindName(s.stdinKind)) + " " + Hex(s.input));
  out += Item("stdout", KindName(s.stdoutKind));
  out += Item("stderr", KindName(s.stderrKind));
  if (s.startupBlock) out += Item("block", Hex(s.startupBlock->substr(0, 0xFFFF)));
  using agent_scenario::Act;
  for (Act act : s.acts) {
    if (act == Act::kRemoveFlag) out += Item("act", "rm " + Hex(agent_scenario::kFlagPath));
    if (act == Act::kRemoveRecord) out += Item("act", "rm " + Hex(agent_scenario::kRecordPath));
    if (act == Act::kRecordReadOnly) out += Item("act", "ro " + Hex(agent_scenario::kRecordPath));
    if (act == Act::kRemoveStartDir) out += Item("act", "rm " + Hex(p.startDir));
  }
  for (const auto& hold : s.holds)
    out += Item("hold", std::to_string(hold.second) + " " + Hex(hold.first));
  out += Item("progexit", std::to_string(s.programExit));
  for (const auto& file : s.files) out += Item("watch", Hex(agent_scenario::Canonical(file.path)));
  out += LookedUp();
  return out;
}

std::string Observe(const Scenario& s, const Prepared& p, nt::u32 exitCode) {
  std::string out = Item("exit", std::to_string(exitCode));
  const std::string record = PathState(agent_scenario::kRecordPath);
  out +=
      Item("record", record == "file" ? Hex(*sim::ReadFile(agent_scenario::kRecordPath)) : record);
  out += Item("flag", PathState(agent_scenario::kFlagPath));
  for (const auto& file : s.files) {
    const std::string path = agent_scenario::Canonical(file.path);
    out += Item("path", Hex(path) + " " + PathState(path));
  }
  const auto& launches = sim::Launches();
  out += Item("launched", std::to_string(launches.size()));
  if (!launches.empty()) {
    const sim::Launch& launch = launches[0];
    out += Item("module", Hex(launch.resolvedPath));
    out += Item("cmdline", Hex(launch.commandLine));
    out += Item("cwd", Hex(launch.currentDirectory));
    for (const std::string& change : replay::EnvironmentChanges(p.environment, launch.environment))
      out += Item("envchange", Hex(change));
    replay::StdValues std;
    const sim::Stream kinds[3] = {s.stdinKind, s.stdoutKind, s.stderrKind};
    const nt::Handle values[3] = {sim::kStdinHandle, sim::kStdoutHandle, sim::kStderrHandle};
    for (int i = 0; i < 3; ++i) {
      std.value[i] = values[i];
      std.live[i] = kinds[i] != sim::Stream::Invalid && kinds[i] != sim::Stream::Null;
    }
    out += Item("block", launch.reserved2 ? replay::DescribeBlock(*launch.reserved2, std) : "none");
  }
  out += Item("stdout", Hex(sim::StdoutText()));
  out += Item("stderr", Hex(sim::StderrText()));
  // Once the other processes have let go of what they held.
  sim::ReleaseHolds();
  out += Item("flagafter", PathState(agent_scenario::kFlagPath));
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool windows = argc > 1 && std::strcmp(argv[1], "--windows") == 0;
  const int first = windows ? 2 : 1;
  if (argc < first + 1) {
    (void)std::fprintf(stderr, "usage: replay_sim [--windows] OUT_DIR SCENARIO_FILE...\n");
    return 2;
  }
  const std::string outDir = argv[first];
  // Wine deletes as older Windows does: a held file keeps its name until
  // its holder lets go (docs/wine-vs-windows.md). Windows 10 on NTFS
  // removes the name at once.
  const sim::DeleteSemantics platform =
      windows ? sim::DeleteSemantics::Posix : sim::DeleteSemantics::Legacy;
  if (windows) sim::SetBlockReading(sim::BlockReading::Ucrt);
  std::string index;
  for (int i = first + 1; i < argc; ++i) {
    // A scenario that names a semantics keeps it for its own run only.
    sim::SetDeleteSemantics(platform);
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    char number[16];
    (void)std::snprintf(number, sizeof number, "%04d", i - first - 1);
    const std::string name = BaseName(argv[i]);
    Scenario s = agent_scenario::Parse(text.str());
    std::string reason = Unsettable(s, platform);
    if (reason.empty()) reason = ControlVariable(s);
    if (reason.empty()) reason = DriveVariableOutside(s);
    if (!reason.empty()) {
      index.append(number).append(" skip ").append(name).append(" ").append(reason).append("\n");
      continue;
    }
    s.stdinKind = Settable(s.stdinKind);
    s.stdoutKind = Settable(s.stdoutKind);
    s.stderrKind = Settable(s.stderrKind);
    Prepared p;
    try {
      p = agent_scenario::Prepare(s);
    } catch (const std::invalid_argument&) {
      index.append(number).append(" skip ").append(name).append(" no-machine\n");
      continue;
    }
    const agent_scenario::AgentEnd end =
        agent_scenario::RunAgentToEnd(agent_scenario::Flavour::kAnsi);
    const nt::u32 exitCode = end.exitCode;
    if (end.ending == agent_scenario::Ending::kReturned) reason = "returned";
    if (end.ending == agent_scenario::Ending::kRefused) reason = "sim-refused";
    if (reason.empty()) reason = PlatformOnlyPath(s);
    if (reason.empty()) reason = UnsafeAct(s, p);
    if (reason.empty() && !sim::Launches().empty() &&
        (EndsWithFolded(sim::Launches()[0].resolvedPath, ".bat") ||
         EndsWithFolded(sim::Launches()[0].resolvedPath, ".cmd")))
      reason = "batch-file";
    if (!reason.empty()) {
      index.append(number).append(" skip ").append(name).append(" ").append(reason).append("\n");
      continue;
    }
    const std::string commandLine = nt::GetCommandLineA();
    const std::string base = outDir + "/" + number;
    if (!WriteText(base + ".setup", Item("name", Hex(name)) + Setup(s, p, commandLine)) ||
        !WriteText(base + ".sim", Observe(s, p, exitCode))) {
      (void)std::fprintf(stderr, "replay_sim: cannot write %s\n", base.c_str());
      return 1;
    }
    // The call log, for looking into a difference.
    if (!WriteText(base + ".calls", agent_scenario::DescribeCalls())) return 1;
    index.append(number).append(" replay ").append(name).append("\n");
    sim::Reset();
  }
  return WriteText(outDir + "/index", index) ? 0 : 1;
}
