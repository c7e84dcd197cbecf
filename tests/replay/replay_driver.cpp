// replay_driver.exe: the real half of the differential replay, run under wine
// (scripts/replay.sh) and, in the conformance pack, on Windows.
//
//   replay_driver --agent=PATH --probe=PATH --probe64=PATH --width=32|64
//                 --scratch=DIR [--platform=FILE] [--list=FILE] SETUP_FILE...
//   replay_driver --agent=PATH [--agent64=PATH] --probe=PATH --probe64=PATH
//                 --pack=DIR --root=DIR [--platform=FILE]
//
// For each NNNN.setup (written by replay_sim) it builds the scenario's machine
// on the real file system, starts the agent as the scenario says, waits, and
// writes what a host and the program observed to NNNN.real in the same form
// as the simulated side's NNNN.sim; then it removes what it made. Programs
// are copies of the probe, which acts out the scenario's program (removing
// or protecting files, exiting with the scenario's code) and reports what it
// received. The drives a scenario adds must already be mapped to empty
// folders (scripts/replay.sh does that); their contents are cleared after
// each scenario.
//
// With --pack it runs the scenarios of DIR (index, NNNN.setup, NNNN.sim)
// inside --root, an empty folder of its own: each scenario's C: and the
// drives it adds are folders there mapped to free letters for its run, the
// other letters it names are free letters left unmapped, and its paths are
// translated to them and back (letters.h); a scenario with a path that
// leaves those letters is not run. The width is the system's; the
// observations go to ROOT\results\NNNN.real. --platform writes what the
// platform is (pack.h) for the comparer and the report.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "letters.h"
#include "observe.h"
#include "pack.h"
#include "tests/support/probe_report.h"
#include "tests/support/std_handles.h"
#include "tests/support/wine_path.h"

namespace {

using ntagent::support::ProbeReport;
using ntagent::support::ReadProbeReports;
using ntagent::support::StdSlot;
using ntagent::support::WindowsPath;
using replay::FromHex;
using replay::Hex;
using replay::Item;

struct Options {
  std::string agent;
  std::string probe;
  std::string probe64;
  std::string agent64;
  std::string scratch;  // with a trailing separator
  std::string pack;     // the pack's scenarios
  std::string root;     // the pack's own folder, with a trailing separator
  std::string platform;
  int width = 0;
};

// The letter that stands for the scenario's C: (C: itself, unless the
// scenario is built on letters of its own), and the letters its paths may
// reach (none named: the caller has mapped the scenario's drives).
char g_system = 'C';
replay::LetterSet g_reach = 0;

// Where the record's flag file field ends: a record that short names its
// flag file whole.
constexpr std::size_t kFlagFieldEnd =
    offsetof(JobRecord, szFlagFile) + sizeof(JobRecord::szFlagFile);

std::string OnSystem(const char* rest) {
  return std::string(1, g_system) + ":\\" + rest;
}
std::string RecordPath() {
  return OnSystem("JOBS\\job.rec");
}
std::string FlagPath() {
  return OnSystem("JOBS\\job.flg");
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0)
    bytes->append(buffer, got);
  CloseHandle(file);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  return CloseHandle(file) && ok;
}

std::string State(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "none";
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "dir" : "file";
}

// Removes a file or a whole tree, read-only files included; best effort.
void RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  // Folders are named with a separator after them, so a name that ends in a
  // blank or a dot keeps it.
  const std::string folder = path.back() == '\\' ? path : path + "\\";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // A link is left alone: what it points to is not the tree's.
      const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (name != "." && name != ".." && !link) RemoveTree(folder + name + (isFolder ? "\\" : ""));
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

// The machine one scenario built, for its removal.
class Machine {
 public:
  explicit Machine(std::string* failure) : failure_(failure) {}
  ~Machine() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveTree(*it);
    for (char letter : drives_) {
      const std::string root = std::string(1, letter) + ":";
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA((root + "\\*").c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) continue;
      std::vector<std::string> names;
      do {
        const std::string name = found.cFileName;
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (name != "." && name != "..")
          names.push_back(root + "\\" + name + (isFolder ? "\\" : ""));
      } while (FindNextFileA(search, &found));
      FindClose(search);
      for (const std::string& name : names) RemoveTree(name);
    }
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void AddDrive(char letter) {
    drives_.push_back(letter);
    const std::string root = std::string(1, letter) + ":\\";
    if (GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES) Fail("no drive " + root);
  }

  // Makes the directories above `path` (resolved from C:\) that are missing.
  bool Parents(const std::string& path) {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return Fail("cannot resolve " + path);
    const std::string text(full, n);
    // The prefix's user folders are links into the host's home folder.
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(),
                       static_cast<int>(std::min<std::size_t>(text.size(), 9)), "C:\\users\\",
                       9) == CSTR_EQUAL)
      return Fail("exists: the platform's user folders: " + path);
    std::size_t at = text.find('\\', 3);
    while (at != std::string::npos) {
      if (!MakeDir(text.substr(0, at))) return false;
      at = text.find('\\', at + 1);
    }
    return true;
  }

  // Folders are named with a separator after them throughout, so a name
  // that ends in a blank or a dot keeps it.
  bool MakeDir(const std::string& path) {
    const DWORD attributes = GetFileAttributesA((path + "\\").c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
      return Fail("a file is in the way of " + path);
    }
    // With a separator after it, a name keeps its trailing blanks, as a
    // folder the machine made from a longer path does.
    if (!CreateDirectoryA((path + "\\").c_str(), nullptr))
      return Fail("mkdir " + path + ": error " + std::to_string(GetLastError()));
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA((path + "\\").c_str(), sizeof full, full, nullptr);
    made_.push_back(n != 0 && n < sizeof full ? std::string(full, n) : path + "\\");
    return true;
  }

  bool Dir(const std::string& path) {
    // A name of blanks and dots only is the current folder (C:\\).
    if (path.find_first_not_of(" .") == std::string::npos) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return true;  // the path names an existing folder (a root, "C:\\AGENT.")
    return Parents(path) && MakeDir(path);
  }

  // A file the scenario writes; one the platform already had is not replaced.
  bool File(const std::string& path, const std::string& bytes, bool readOnly) {
    if (!Parents(path) || !Fresh(path)) return false;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!WriteWhole(path, bytes))
      return Fail("write " + path + ": error " + std::to_string(GetLastError()));
    made_.push_back(path);
    if (readOnly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    return true;
  }

  // Whether `path` lies in (or is) a folder this machine made, so a program
  // may remove it without touching the platform's own files.
  bool Owns(const std::string& path) const {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return false;
    const std::string text = std::string(full, n) + "\\";
    for (const std::string& made : made_) {
      if (made.empty() || made.back() != '\\' || made.size() > text.size()) continue;
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, made.data(),
                         static_cast<int>(made.size()), text.data(),
                         static_cast<int>(made.size())) == CSTR_EQUAL)
        return true;
    }
    return false;
  }

  // Whether `path` is here as the scenario made it: absent; a file or folder
  // it made, or one inside such a folder; or a folder above one it made (a
  // drive's root among them). A pattern is checked by each name it matches.
  bool AsMade(const std::string& path) const {
    if (path.find_first_of("*?") != std::string::npos) {
      const std::size_t slash = path.find_last_of('\\');
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA(path.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) return true;
      bool made = true;
      do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") made = made && AsMade(folder + name);
      } while (made && FindNextFileA(search, &found));
      FindClose(search);
      return made;
    }
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    return Made(path) || Owns(path) || Above(path);
  }

  // Whether `path` is a file this machine wrote.
  bool Made(const std::string& path) const {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return false;
    for (const std::string& made : made_) {
      char madeFull[MAX_PATH * 2];
      const DWORD m = GetFullPathNameA(made.c_str(), sizeof madeFull, madeFull, nullptr);
      if (m == n && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, madeFull, static_cast<int>(m),
                                   full, static_cast<int>(n)) == CSTR_EQUAL)
        return true;
    }
    return false;
  }

  bool Above(const std::string& path) const {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return false;
    std::string text(full, n);
    if (text.back() != '\\') text += '\\';
    if (text.size() == 3 && text[1] == ':') return true;
    for (const std::string& made : made_) {
      if (made.size() <= text.size()) continue;
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, made.data(),
                         static_cast<int>(text.size()), text.data(),
                         static_cast<int>(text.size())) == CSTR_EQUAL)
        return true;
    }
    return false;
  }

  bool Copy(const std::string& from, const std::string& path) {
    if (!Parents(path) || !Fresh(path)) return false;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileA(from.c_str(), path.c_str(), FALSE))
      return Fail("copy to " + path + ": error " + std::to_string(GetLastError()));
    made_.push_back(path);
    return true;
  }

 private:
  bool Fresh(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string text(full, n < sizeof full ? n : 0);
    for (const std::string& made : made_)
      if (lstrcmpiA(made.c_str(), path.c_str()) == 0 || lstrcmpiA(made.c_str(), text.c_str()) == 0)
        return true;
    return Fail("exists:" + path);
  }

  bool Fail(const std::string& what) {
    if (failure_->empty()) *failure_ = what;
    return false;
  }

  std::string* failure_;
  std::vector<std::string> made_;
  std::vector<char> drives_;
};

// The agent's standard input as the set-up names it ("invalid", "null",
// "pipe" or a file), holding `input`.
StdSlot OpenInput(const std::string& kind, const std::string& input, const std::string& scratch) {
  if (kind == "invalid") return StdSlot::Given(INVALID_HANDLE_VALUE);
  if (kind == "null") return StdSlot::Given(nullptr);
  if (kind == "pipe") {
    return StdSlot::InputPipe(input, static_cast<DWORD>(input.size() + 4096), false);
  }
  return StdSlot::InputFile(scratch + "stdin.bin", input);
}

// An output slot as the set-up names it; a file one goes to `path`.
StdSlot OpenOutput(const std::string& kind, const std::string& path) {
  if (kind == "invalid") return StdSlot::Given(INVALID_HANDLE_VALUE);
  if (kind == "null") return StdSlot::Given(nullptr);
  if (kind == "pipe") return StdSlot::OutputPipe();
  return StdSlot::OutputFile(path);
}

std::vector<std::string> OwnWineVariables() {
  std::vector<std::string> kept;
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    if (std::strncmp(p, "WINE", 4) == 0) kept.emplace_back(p);
  }
  if (block != nullptr) FreeEnvironmentStringsA(block);
  return kept;
}

// The variables wine puts into a process's environment when the block it
// was started with lacks them (SystemRoot, for one): measured once by
// starting the probe with a block of the replay's own variables only.
std::vector<std::string> StartupAdditions(const Options& options) {
  const std::string probeOut = options.scratch + "baseline.txt";
  DeleteFileA(probeOut.c_str());
  std::vector<std::string> given = OwnWineVariables();
  given.push_back("NTPROBE_OUT=" + probeOut);
  given.push_back("NTPROBE_ENV=*");
  std::string envBlock;
  for (const std::string& entry : given) envBlock += entry + '\0';
  envBlock += '\0';
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::string line = "probe";
  std::vector<std::string> names;
  if (!CreateProcessA(options.probe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, &envBlock[0],
                      nullptr, &startup, &process))
    return names;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  const std::vector<ProbeReport> reports = ReadProbeReports(probeOut);
  if (reports.empty()) return names;
  for (const std::string& entry : reports[0].All("envhex")) {
    const std::string text = FromHex(entry);
    bool known = false;
    for (const std::string& g : given) known = known || g == text;
    if (!known) names.push_back(text.substr(0, text.find('=', 1)));
  }
  return names;
}

std::vector<std::string> g_additions;

// A block written for the simulated machine names its standard handles by
// the values they have there (0x3, 0x7, 0xB); here they are the agent's real
// ones.
void SubstituteHandles(std::string* block, const replay::StdValues& std) {
  if (block->size() < 4) return;
  std::uint32_t count = 0;
  std::memcpy(&count, block->data(), 4);
  const bool wide = count >= 1 && block->size() == 4 + 9 * std::size_t{count};
  if (!wide && block->size() != 4 + 5 * std::size_t{count}) return;
  const std::size_t width = wide ? 8 : 4;
  const std::uint32_t simulated[3] = {0x3, 0x7, 0xB};
  for (std::uint32_t i = 0; i < count; ++i) {
    char* at = &(*block)[4 + count + width * i];
    std::uint32_t handle = 0;
    std::memcpy(&handle, at, 4);
    for (int k = 0; k < 3; ++k) {
      if (handle != simulated[k] || !std.live[k]) continue;
      const auto real = static_cast<std::uint32_t>(std.value[k]);
      std::memcpy(at, &real, 4);
    }
  }
}

bool AddedAtStartup(const std::string& change, const std::vector<std::string>& given) {
  if (change.empty() || change[0] != '+') return false;
  const std::string name = change.substr(1, change.find('=', 2) - 1);
  for (const std::string& entry : given)
    if (lstrcmpiA(entry.substr(0, entry.find('=', 1)).c_str(), name.c_str()) == 0) return false;
  for (const std::string& added : g_additions)
    if (lstrcmpiA(added.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Whether `path`, resolved from the current folder as the agent would, lies
// on a letter the scenario was given: never a network name, an NT name or
// a device.
bool Reachable(const std::string& path) {
  if (path.empty()) return true;
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return false;
  if (path.compare(0, 4, "\\??\\") == 0) return false;
  char full[MAX_PATH * 2];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // Blanks alone are no name: where the system makes no path of them, no
  // call that takes a path reaches anything with them.
  if (n == 0 && path.find_first_not_of(' ') == std::string::npos) return true;
  if (n < 2 || n >= sizeof full || full[1] != ':') return false;
  if (replay::LetterBit(full[0]) != 0) return (replay::LetterBit(full[0]) & g_reach) != 0;
  // Any character before a colon names a drive; one that is no letter
  // reaches nothing unless such a device exists.
  char target[1024];
  return QueryDosDeviceA(std::string(full, 2).c_str(), target, sizeof target) == 0;
}

// Whether every path the set-up names or the simulated agent looked up,
// the flag file the record names among them, stays on the scenario's
// letters. (A relative name resolves onto the current folder's letter or
// the start folder's, both checked.)
bool Confined(const std::vector<replay::Line>& lines) {
  for (const replay::Line& line : lines) {
    const int word = replay::TextWord(line.key, true);
    if (word < 0 || line.key == "env" || line.key == "cmdline") continue;
    std::size_t start = 0;
    std::size_t end = 0;
    if (!replay::HexWord(line.value, static_cast<std::size_t>(word), &start, &end)) return false;
    std::string text = FromHex(line.value.substr(start, end - start));
    if (line.key == "record") {
      // The flag file's field.
      const std::size_t field = replay::kRecordFields[2];
      const std::size_t fieldEnd = replay::kRecordFields[3];
      if (text.size() < fieldEnd) continue;
      text = text.substr(field, fieldEnd - field);
      text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    }
    if (!Reachable(text)) return false;
  }
  return true;
}

// What a scenario's set-up asks of the run beyond the machine it builds: how
// the agent is started, what the program does and what is watched.
struct Plan {
  std::vector<std::string> environment;
  std::string startDir;
  std::string commandLine;
  std::string kinds[3];  // the standard slots: "invalid", "null", "pipe" or "file"
  std::string input;
  std::string block;
  bool hasBlock = false;
  std::string acts;
  std::string progExit = "0";
  std::vector<std::string> watched;
  std::vector<DWORD> holdShares;
  std::vector<std::string> holdPaths;
};

// Takes one set-up line that is the plan's rather than the machine's.
void ReadPlanLine(const replay::Line& line, Plan* plan) {
  const std::size_t blank = line.value.find(' ');
  if (line.key == "env") {
    plan->environment.push_back(FromHex(line.value));
  } else if (line.key == "cmdline") {
    plan->commandLine = FromHex(line.value);
  } else if (line.key == "stdin") {
    plan->kinds[0] = line.value.substr(0, blank);
    plan->input =
        blank == std::string::npos ? std::string() : FromHex(line.value.substr(blank + 1));
  } else if (line.key == "stdout") {
    plan->kinds[1] = line.value;
  } else if (line.key == "stderr") {
    plan->kinds[2] = line.value;
  } else if (line.key == "block") {
    plan->block = FromHex(line.value);
    plan->hasBlock = true;
  } else if (line.key == "act") {
    if (!plan->acts.empty()) plan->acts += "|";
    plan->acts += line.value.substr(0, blank) + ":" + FromHex(line.value.substr(blank + 1));
  } else if (line.key == "hold") {
    plan->holdShares.push_back(static_cast<DWORD>(std::strtoul(line.value.c_str(), nullptr, 10)));
    plan->holdPaths.push_back(FromHex(line.value.substr(blank + 1)));
  } else if (line.key == "progexit") {
    plan->progExit = line.value;
  } else if (line.key == "watch") {
    plan->watched.push_back(FromHex(line.value));
  }
}

// Makes one set-up line's part of the machine, or takes it into the plan;
// false when the part cannot be made.
bool BuildLine(const Options& options, const replay::Line& line, Machine* machine, Plan* plan) {
  if (line.key == "dir") return machine->Dir(FromHex(line.value));
  if (line.key == "prog") return machine->Copy(options.probe, FromHex(line.value));
  if (line.key == "prog64") return machine->Copy(options.probe64, FromHex(line.value));
  if (line.key == "file" || line.key == "rofile") {
    const std::size_t blank = line.value.find(' ');
    const std::string bytes =
        blank == std::string::npos ? std::string() : FromHex(line.value.substr(blank + 1));
    return machine->File(FromHex(line.value.substr(0, blank)), bytes, line.key == "rofile");
  }
  if (line.key == "record" || line.key == "flag") {
    const char kind = line.value.empty() ? 'f' : line.value[0];
    const std::string bytes = line.value.size() > 2 ? FromHex(line.value.substr(2)) : std::string();
    const std::string target = line.key == "record" ? RecordPath() : FlagPath();
    if (kind == 'd') return machine->Dir(target);
    if (kind != 'm') return machine->File(target, bytes, kind == 'r');
    return true;
  }
  if (line.key == "startdir") {
    plan->startDir = FromHex(line.value);
    return machine->Dir(plan->startDir);
  }
  ReadPlanLine(line, plan);
  return true;
}

// Builds the scenario's machine on the real file system and reads its plan;
// false when a part of it cannot be made.
bool Build(const Options& options, const std::vector<replay::Line>& lines, Machine* machine,
           Plan* plan) {
  // The scenario's fixed folders come first, as in the simulation.
  for (const replay::Line& line : lines)
    if (line.key == "drive" && !line.value.empty()) machine->AddDrive(line.value[0]);
  bool ok = machine->Dir(OnSystem("AGENT")) && machine->Dir(OnSystem("JOBS"));
  for (const replay::Line& line : lines) {
    if (!ok) break;
    ok = BuildLine(options, line, machine, plan);
  }
  return ok;
}

// The agent deletes the flag file the record names: it must be one the
// scenario made, or none at all. The refusal of a record that names
// another; empty when none does.
std::string FlagRefusal(const std::vector<replay::Line>& lines, Machine& machine,
                        const Plan& plan) {
  for (const replay::Line& line : lines) {
    if (line.key != "record" || line.value.size() < 2) continue;
    const std::string record = FromHex(line.value.substr(2));
    if (record.size() < kFlagFieldEnd) continue;
    const std::string field =
        record.substr(offsetof(JobRecord, szFlagFile), sizeof(JobRecord::szFlagFile));
    const std::string flag = field.substr(0, field.find('\0'));
    SetCurrentDirectoryA(plan.startDir.c_str());
    const bool exists =
        !flag.empty() && GetFileAttributesA(flag.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool owned = exists && machine.Owns(flag);
    SetCurrentDirectoryA(OnSystem("").c_str());
    if (exists && !owned) return Item("skip", "flag-names-a-platform-file");
  }
  return std::string();
}

// Why the built scenario is not run, as the observation's item; empty when
// it is run.
std::string Refusal(const std::vector<replay::Line>& lines, Machine& machine, const Plan& plan) {
  std::string refusal = FlagRefusal(lines, machine, plan);
  if (!refusal.empty()) return refusal;
  // Every path the simulated agent looked up is here as the scenario made
  // it, so the real agent finds what the simulated one found and nothing
  // else: never a program (or interpreter) of the platform's.
  for (const replay::Line& line : lines) {
    if (line.key != "looked") continue;
    const std::string path = FromHex(line.value);
    if (!machine.AsMade(path)) {
      if (g_reach == 0) std::printf("not replayed: the platform has %s\n", path.c_str());
      return Item("skip", "platform-file-on-the-way");
    }
  }
  // The replay's own variables are set by the replay alone.
  for (const std::string& entry : plan.environment) {
    const std::string name = entry.substr(0, entry.find('=', 1));
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(),
                       static_cast<int>(std::min<std::size_t>(name.size(), 8)), "NTPROBE_",
                       8) == CSTR_EQUAL ||
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(),
                       static_cast<int>(std::min<std::size_t>(name.size(), 4)), "WINE",
                       4) == CSTR_EQUAL)
      return Item("skip", "sets-a-control-variable");
  }
  // The program removes only what the scenario made.
  for (const replay::Line& line : lines) {
    if (line.key != "act" || line.value.compare(0, 3, "rm ") != 0) continue;
    const std::string target = FromHex(line.value.substr(3));
    if (!machine.Owns(target)) return Item("skip", "act-outside-scenario");
  }
  return std::string();
}

// What the agent's run gave.
struct Launched {
  bool started = false;
  DWORD startError = 0;
  DWORD exitCode = 0;
  bool timedOut = false;
  replay::StdValues handles;  // the standard slots' handles as the agent got them
  std::string stdoutText;
  std::string stderrText;
};

// The agent's environment block: the scenario's variables, wine's own and
// the probe's instructions.
std::string EnvironmentBlock(const Plan& plan, const std::string& probeOut) {
  std::vector<std::string> full = plan.environment;
  for (const std::string& own : OwnWineVariables()) full.push_back(own);
  full.push_back("NTPROBE_OUT=" + probeOut);
  full.push_back("NTPROBE_EXIT=" + plan.progExit);
  full.push_back("NTPROBE_ENV=*");
  full.push_back("NTPROBE_HEX=1");
  if (!plan.acts.empty()) full.push_back("NTPROBE_ACTS=" + plan.acts);
  std::string envBlock;
  for (const std::string& entry : full) envBlock += entry + '\0';
  envBlock += '\0';
  return envBlock;
}

// Starts the agent as the plan says, waits for it (ending it after 20 s)
// and collects its standard output and error.
Launched Launch(const Options& options, Plan* plan, std::string envBlock) {
  Launched run;
  StdSlot slots[3] = {OpenInput(plan->kinds[0], plan->input, options.scratch),
                      OpenOutput(plan->kinds[1], options.scratch + "stdout.bin"),
                      OpenOutput(plan->kinds[2], options.scratch + "stderr.bin")};
  for (int i = 0; i < 3; ++i) {
    run.handles.value[i] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(slots[i].Child()));
    run.handles.live[i] = plan->kinds[i] == "file" || plan->kinds[i] == "pipe";
  }
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = slots[0].Child();
  startup.hStdOutput = slots[1].Child();
  startup.hStdError = slots[2].Child();
  if (plan->hasBlock) {
    SubstituteHandles(&plan->block, run.handles);
    startup.cbReserved2 = static_cast<WORD>(plan->block.size());
    startup.lpReserved2 = reinterpret_cast<BYTE*>(&plan->block[0]);
  }
  PROCESS_INFORMATION process;
  std::vector<char> line(plan->commandLine.begin(), plan->commandLine.end());
  line.push_back('\0');
  run.started = CreateProcessA(options.agent.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                               &envBlock[0], plan->startDir.c_str(), &startup, &process) != FALSE;
  run.startError = GetLastError();
  if (run.started) {
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 9999);
      WaitForSingleObject(process.hProcess, INFINITE);
      run.timedOut = true;
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  slots[0].Close();
  run.stdoutText = slots[1].Collect();
  run.stderrText = slots[2].Collect();
  return run;
}

// What a host and the program observed of the run, in the simulated side's
// form; closes the handles held for the scenario.
std::string Observe(const Plan& plan, const Launched& run, const std::string& probeOut,
                    const std::vector<HANDLE>& holds) {
  std::string out = run.timedOut ? Item("timeout", "1") : std::string();
  out += Item("exit", std::to_string(run.exitCode));
  const std::string record = State(RecordPath());
  std::string recordBytes;
  const bool recordRead = record == "file" && ReadWhole(RecordPath(), &recordBytes);
  // Where the record goes in the observation; a record another process
  // holds without read sharing is read once the holder has let go, as a
  // host that waits for the agent would read it.
  const std::size_t recordAt = out.size();
  if (recordRead) out += Item("record", Hex(recordBytes));
  out += Item("flag", State(FlagPath()));
  for (const std::string& path : plan.watched) out += Item("path", Hex(path) + " " + State(path));
  const std::vector<ProbeReport> reports = ReadProbeReports(probeOut);
  out += Item("launched", std::to_string(reports.size()));
  if (!reports.empty()) {
    const ProbeReport& report = reports[0];
    out += Item("module", report.Value("module_hex"));
    out += Item("cmdline", report.Value("cmdline_hex"));
    out += Item("cwd", report.Value("cwd_hex"));
    std::vector<std::string> received;
    for (const std::string& entry : report.All("envhex")) received.push_back(FromHex(entry));
    for (const std::string& change : replay::EnvironmentChanges(plan.environment, received))
      if (!AddedAtStartup(change, plan.environment)) out += Item("envchange", Hex(change));
    const std::string reserved = FromHex(report.Value("reserved2"));
    const bool none = report.Value("reserved2_null") == "1";
    out += Item("block", none ? "none" : replay::DescribeBlock(reserved, run.handles));
  }
  out += Item("stdout", Hex(run.stdoutText));
  out += Item("stderr", Hex(run.stderrText));
  for (HANDLE held : holds) CloseHandle(held);
  if (!recordRead) {
    const bool readNow = record == "file" && ReadWhole(RecordPath(), &recordBytes);
    out.insert(recordAt, Item("record", readNow ? Hex(recordBytes) : record));
  }
  out += Item("flagafter", State(FlagPath()));
  return out;
}

// Builds one scenario, launches the agent in it and observes the run.
std::string RunOne(const Options& options, const std::string& setupText) {
  const std::vector<replay::Line> lines = replay::Lines(setupText);
  for (const replay::Line& line : lines) {
    if (line.key == "needs" && std::atoi(line.value.c_str()) > options.width)
      return Item("skip", "needs-" + line.value + "-bit-windows");
  }
  SetCurrentDirectoryA(OnSystem("").c_str());
  if (g_reach != 0 && !Confined(lines)) return Item("skip", "leaves-its-drives");
  std::string failure;
  Machine machine(&failure);
  Plan plan;
  if (!Build(options, lines, &machine, &plan) || !failure.empty()) {
    return Item("setupfail", Hex(failure));
  }
  std::string refusal = Refusal(lines, machine, plan);
  if (!refusal.empty()) return refusal;
  // Another process's handles: this one's, opened before the agent starts
  // and closed once it has ended; the agent does not inherit them.
  std::vector<HANDLE> holds;
  for (std::size_t i = 0; i < plan.holdPaths.size(); ++i) {
    HANDLE held = CreateFileA(plan.holdPaths[i].c_str(), GENERIC_READ, plan.holdShares[i], nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
      return Item("setupfail",
                  Hex("hold " + plan.holdPaths[i] + ": error " + std::to_string(GetLastError())));
    holds.push_back(held);
  }
  const std::string probeOut = options.scratch + "probe.txt";
  DeleteFileA(probeOut.c_str());
  const Launched run = Launch(options, &plan, EnvironmentBlock(plan, probeOut));
  if (!run.started) {
    for (HANDLE held : holds) CloseHandle(held);
    return Item("startfail", std::to_string(run.startError));
  }
  return Observe(plan, run, probeOut, holds);
}

// The scenario built on letters of its own (the pack): its C: and the
// drives it adds become folders of the run mapped to free letters, the
// other letters it names free letters left unmapped. `expected` is what the
// simulated runs observed, whose letters the chosen ones must not be.
std::string RunOnOwnLetters(const Options& options, const std::string& setup,
                            const std::string& expected) {
  const replay::LetterSet needed = replay::LettersOfItems(setup, true) | replay::LetterBit('C');
  const replay::LetterSet avoid = needed | replay::LettersOfItems(expected, false);
  replay::LetterMap map;
  if (!replay::ChooseLetters(needed, pack::FreeLetters(), avoid, &map))
    return Item("skip", "too-few-free-drive-letters");
  std::vector<char> drives = {'C'};
  for (const replay::Line& line : replay::Lines(setup))
    if (line.key == "drive" && !line.value.empty()) drives.push_back(line.value[0]);
  std::vector<std::pair<char, std::string>> mapped;
  std::string failure;
  for (char from : drives) {
    const char to = map.to[replay::LetterBit(from) == 0 ? 0 : from - 'A'];
    const std::string folder = options.root + "drive-" + static_cast<char>(from - 'A' + 'a');
    RemoveTree(folder + "\\");
    if (CreateDirectoryA(folder.c_str(), nullptr) == FALSE || !pack::MapDrive(to, folder)) {
      failure = "cannot-map-a-drive-letter: error " + std::to_string(GetLastError());
      RemoveTree(folder + "\\");
      break;
    }
    mapped.emplace_back(to, folder);
  }
  std::string observed = Item("skip", failure);
  if (failure.empty()) {
    g_system = map.to['C' - 'A'];
    g_reach = 0;
    for (char to : map.to) g_reach |= replay::LetterBit(to);
    observed = replay::TranslateItems(RunOne(options, replay::TranslateItems(setup, map, true)),
                                      map.Inverse(), false);
    g_system = 'C';
    g_reach = 0;
  }
  SetCurrentDirectoryA(options.root.c_str());
  for (const auto& drive : mapped) {
    pack::UnmapDrive(drive.first);
    RemoveTree(drive.second + "\\");
  }
  return observed;
}

int RunPack(const Options& options) {
  std::string index;
  if (!ReadWhole(options.pack + "\\index", &index)) {
    (void)std::fprintf(stderr, "replay_driver: cannot read %s\\index\n", options.pack.c_str());
    return 1;
  }
  // Folders of the root, which is new: what fails here fails below.
  const std::string results = options.root + "results";
  (void)CreateDirectoryA(results.c_str(), nullptr);
  (void)CreateDirectoryA(options.scratch.c_str(), nullptr);
  // A folder to try the ways of mapping a drive letter with.
  const std::string trial = options.root + "drive-trial";
  (void)CreateDirectoryA(trial.c_str(), nullptr);
  std::string why;
  const std::string mapper = pack::ChooseMapper(trial, &why);
  (void)RemoveDirectoryA(trial.c_str());
  if (!options.platform.empty() &&
      !WriteWhole(options.platform, pack::Facts(options.root.substr(0, options.root.size() - 1),
                                                mapper, options.agent, options.agent64))) {
    (void)std::fprintf(stderr, "replay_driver: cannot write %s\n", options.platform.c_str());
    return 1;
  }
  if (mapper.empty()) (void)std::printf("no drive letter can be mapped here: %s\n", why.c_str());
  g_additions = StartupAdditions(options);
  std::vector<std::string> numbers;
  const std::string replayed = "replay ";
  for (const replay::Line& line : replay::Lines(index))
    if (line.value.compare(0, replayed.size(), replayed) == 0) numbers.push_back(line.key);
  (void)std::printf("running %u scenarios in %s\n", static_cast<unsigned>(numbers.size()),
                    options.root.c_str());
  const DWORD started = GetTickCount();
  for (const std::string& number : numbers) {
    const std::string base = options.pack + "\\" + number;
    std::string setup;
    std::string expected;
    std::string legacy;
    if (!ReadWhole(base + ".setup", &setup) || !ReadWhole(base + ".sim", &expected)) {
      (void)std::fprintf(stderr, "replay_driver: cannot read %s.setup or .sim\n", base.c_str());
      return 1;
    }
    if (ReadWhole(base + ".legacy", &legacy)) expected += legacy;
    const std::string observed = mapper.empty() ? Item("skip", "no-drive-letter-can-be-mapped")
                                                : RunOnOwnLetters(options, setup, expected);
    std::string target = results;
    target += "\\";
    target += number;
    target += ".real";
    if (!WriteWhole(target, observed)) {
      (void)std::fprintf(stderr, "replay_driver: cannot write %s\n", target.c_str());
      return 1;
    }
  }
  const DWORD millisecondsPerSecond = 1000;
  (void)std::printf("ran them in %lu s\n",
                    static_cast<unsigned long>((GetTickCount() - started) / millisecondsPerSecond));
  RemoveTree(options.scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> setups;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&arg](const char* prefix) {
      return WindowsPath(arg.substr(std::strlen(prefix)));
    };
    auto folder = [](std::string path) {
      if (!path.empty() && path.back() != '\\') path += '\\';
      return path;
    };
    if (arg.compare(0, 8, "--agent=") == 0) {
      options.agent = value("--agent=");
    } else if (arg.compare(0, 10, "--agent64=") == 0) {
      options.agent64 = value("--agent64=");
    } else if (arg.compare(0, 8, "--probe=") == 0) {
      options.probe = value("--probe=");
    } else if (arg.compare(0, 10, "--probe64=") == 0) {
      options.probe64 = value("--probe64=");
    } else if (arg.compare(0, 10, "--scratch=") == 0) {
      options.scratch = folder(value("--scratch="));
    } else if (arg.compare(0, 7, "--pack=") == 0) {
      options.pack = value("--pack=");
    } else if (arg.compare(0, 7, "--root=") == 0) {
      options.root = folder(value("--root="));
    } else if (arg.compare(0, 11, "--platform=") == 0) {
      options.platform = value("--platform=");
    } else if (arg.compare(0, 7, "--list=") == 0) {
      std::string list;
      if (!ReadWhole(value("--list="), &list)) {
        std::fprintf(stderr, "replay_driver: cannot read %s\n", arg.c_str());
        return 1;
      }
      for (const replay::Line& line : replay::Lines(list))
        setups.push_back(WindowsPath(line.value.empty() ? line.key : line.key + " " + line.value));
    } else if (arg.compare(0, 8, "--width=") == 0) {
      options.width = std::atoi(arg.c_str() + 8);
    } else {
      setups.push_back(WindowsPath(arg));
    }
  }
  if (options.width == 0) options.width = pack::SystemWidth();
  const bool packMode = !options.pack.empty() && options.root.size() > 1;
  if (packMode) options.scratch = options.root + "scratch\\";
  if (options.agent.empty() || options.probe.empty() || options.scratch.size() < 2) {
    std::fprintf(stderr,
                 "usage: replay_driver --agent=PATH --probe=PATH --probe64=PATH "
                 "--width=32|64 --scratch=DIR [--platform=FILE] SETUP_FILE...\n"
                 "       replay_driver --agent=PATH [--agent64=PATH] --probe=PATH --probe64=PATH "
                 "--pack=DIR --root=DIR [--platform=FILE]\n");
    return 2;
  }
  if (packMode) return RunPack(options);
  if (!options.platform.empty() &&
      !WriteWhole(options.platform,
                  pack::Facts(options.scratch.substr(0, options.scratch.size() - 1),
                              "mapped by the caller", options.agent, options.agent64))) {
    std::fprintf(stderr, "replay_driver: cannot write %s\n", options.platform.c_str());
    return 1;
  }
  g_additions = StartupAdditions(options);
  for (const std::string& added : g_additions)
    std::printf("wine adds %s to a process started without it\n", added.c_str());
  for (const std::string& setup : setups) {
    std::string text;
    if (!ReadWhole(setup, &text)) {
      std::fprintf(stderr, "replay_driver: cannot read %s\n", setup.c_str());
      return 1;
    }
    const std::string observed = RunOne(options, text);
    const std::string target = setup.substr(0, setup.size() - 6) + ".real";
    if (!WriteWhole(target, observed)) {
      std::fprintf(stderr, "replay_driver: cannot write %s\n", target.c_str());
      return 1;
    }
  }
  return 0;
}
