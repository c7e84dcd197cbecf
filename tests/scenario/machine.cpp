// Setting up the simulated machine for one run, as a scenario says.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_head.h"
#include "scenario/scenario.h"
#include "scenario/scenario_internal.h"

namespace agent_scenario {
namespace detail {

std::string Pe32PlusHead() {
  return sim::ImageHead(sim::kMagicPe32Plus);
}

bool IsAbsolute(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  bool drive = path.size() >= 3 &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive && path[1] == ':' && slash(path[2])) return true;
  return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

}  // namespace detail

namespace {

// The record file's bytes: the record, overlaid, cut or padded.
std::string RecordFileBytes(const Scenario& s) {
  std::string bytes = RecordBytes(s);
  for (const auto& overlay : s.overlays) {
    std::size_t length = std::min(overlay.second.size(), bytes.size() - overlay.first);
    bytes.replace(overlay.first, length, overlay.second.substr(0, length));
  }
  if (s.recordLength) bytes.resize(*s.recordLength, 'Z');
  return bytes;
}

// The record path as the agent's start directory reaches it by a relative name.
std::string RelativeRecordPath(const std::string& startDir) {
  std::string folded;
  for (char c : startDir) folded.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  if (folded == "C:\\JOBS") return "job.rec";
  if (folded == "C:\\AGENT") return "..\\JOBS\\job.rec";
  if (folded == "C:\\") return "JOBS\\job.rec";
  return kRecordPath;
}

// What a started program does, as the scenario's b line says.
void ActAsProgram(ProgramEffects& effects, const std::vector<Act>& acts, const std::string& image) {
  std::vector<bool> before;
  for (const std::string& path : effects.watch) before.push_back(sim::Exists(path));
  for (Act act : acts) {
    // Only the fixed names and the checked start directory are used here,
    // so the machine's set-up calls cannot refuse them.
    if (act == Act::kRemoveFlag) (void)sim::RemoveTreeSparing(kFlagPath, image);
    if (act == Act::kRemoveRecord) (void)sim::RemoveTreeSparing(kRecordPath, image);
    if (act == Act::kRecordReadOnly && sim::ReadFile(kRecordPath))
      sim::SetAttributes(kRecordPath, nt::kAttributeReadOnly);
    // A running program's image cannot be deleted, so neither can the
    // folders that hold it.
    if (act == Act::kRemoveStartDir) (void)sim::RemoveTreeSparing(effects.startDir, image);
  }
  const auto attributes = sim::Attributes(kRecordPath);
  effects.recordLeftReadOnly = attributes && (*attributes & nt::kAttributeReadOnly) != 0;
  for (std::size_t i = 0; i < effects.watch.size(); ++i) {
    // A removal that waits for another process's hold is a removal all the
    // same: the name goes when the holder lets go.
    if (!before[i] || (sim::Exists(effects.watch[i]) && !sim::DeletePending(effects.watch[i])))
      continue;
    effects.removed.push_back(effects.watch[i]);
    if (effects.watch[i] == kRecordPath) effects.recordRemoved = true;
  }
}

}  // namespace

std::string Canonical(const std::string& path) {
  if (detail::IsAbsolute(path)) return path;
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + "\\" + path.substr(2);
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return "C:" + path;
  return "C:\\" + path;
}

namespace {

// The scenario's own files, folders and programs (f lines), with the drives
// and the two fixed folders; the paths of those that are files, as spelled.
std::vector<std::string> MakeFiles(const Scenario& s,
                                   const std::shared_ptr<ProgramEffects>& effects) {
  for (char letter : s.drives) sim::AddDrive(letter);
  sim::AddDir(kAgentDir);
  sim::AddDir("C:\\JOBS");
  const nt::u32 programExit = s.programExit;
  const std::vector<Act> acts = s.acts;
  std::vector<std::string> made;
  std::size_t serial = 0;
  for (const FileEntry& file : s.files) {
    if (file.directory) {
      sim::AddDir(file.path);
      continue;
    }
    if (file.program) {
      sim::AddProgram(file.path, [effects, programExit, acts](const sim::Launch& launch) {
        if (!effects->ran) {
          effects->ran = true;
          effects->callIndex = sim::Calls().size() - 1;
          ActAsProgram(*effects, acts, launch.resolvedPath);
        }
        return programExit;
      });
      if (file.wide) sim::SetFileBytes(file.path, detail::Pe32PlusHead());
    } else {
      sim::AddFile(file.path,
                   "\x01"
                   "file#" +
                       std::to_string(serial++) + "\x01",
                   file.readOnly ? nt::kAttributeReadOnly : nt::kAttributeNormal);
    }
    made.push_back(file.path);
  }
  return made;
}

// What stands at `path`: a file of `content`, a folder, or nothing.
void MakeJobFile(const std::string& path, FileKind kind, const std::string& content) {
  if (kind == FileKind::kDirectory) {
    sim::AddDir(path);
  } else if (kind != FileKind::kNone) {
    sim::AddFile(path, content,
                 kind == FileKind::kReadOnly ? nt::kAttributeReadOnly : nt::kAttributeNormal);
  }
}

// Every file once: spellings of one file share its content. Programs all
// hold the same bytes (the 64-bit ones other bytes, the same for each), so
// they are never unique.
void Track(std::vector<std::string> made, Prepared& p) {
  made.insert(made.begin(), {kRecordPath, kFlagPath});
  for (const std::string& spelled : made) {
    // Tracked by a name that means the file from any directory; a name that
    // cannot be made so (an odd drive, say) is not tracked.
    const std::string path = Canonical(spelled);
    auto content = sim::ReadFile(spelled);
    if (!content || !detail::IsAbsolute(path) || sim::ReadFile(path) != content) continue;
    bool known = false;
    for (const Tracked& t : p.tracked)
      known = known ||
              (t.content == *content && t.content != "MZ" && t.content != detail::Pe32PlusHead());
    if (!known) p.tracked.push_back(Tracked{path, *content, false});
  }
  for (Tracked& t : p.tracked) {
    int same = 0;
    for (const Tracked& other : p.tracked) same += other.content == t.content ? 1 : 0;
    t.unique = same == 1;
    p.effects->watch.push_back(t.path);
  }
}

void EnterStartDir(const Scenario& s, Prepared& p) {
  sim::AddDir(s.startDir);
  sim::SetCurrentDir(s.startDir);
  p.startDir = sim::CurrentDir();
  // The machine takes an overlong name without looking at its characters,
  // but not its shorter resolved spelling: such a start directory is refused
  // here rather than in the middle of a run.
  if (!sim::Exists(p.startDir)) throw std::invalid_argument("start directory unreachable");
  p.effects->startDir = p.startDir;
  for (char letter : s.notReady) sim::SetDriveReady(letter, false);
}

// An environment block holds NUL-terminated, non-empty texts: an entry is
// cut at its first NUL, and an empty one (which would end the block) left out.
void SetEnvironment(const Scenario& s, Prepared& p) {
  for (const std::string& entry : s.environment) {
    std::string text = entry.substr(0, entry.find('\0'));
    if (!text.empty()) p.environment.push_back(text);
  }
  sim::SetEnvironment(p.environment);
}

// The flag file the record names, as the host and the flag check see it:
// from the start directory.
void FindFlagTarget(const Scenario& s, Prepared& p) {
  if (!p.host || p.host->size() < kRecordSize) return;
  JobRecord loaded = detail::AsRecord(*p.host);
  auto flag = detail::FieldText(loaded.szFlagFile);
  // (A name ending in a separator names no file for the platform, though
  // the machine's inspection helpers take it.)
  if (!flag || flag->empty() || flag->back() == '\\' || flag->back() == '/') return;
  try {
    auto content = sim::ReadFile(*flag);
    auto attributes = sim::Attributes(*flag);
    for (const Tracked& t : p.tracked) {
      if (content && t.unique && t.content == *content) {
        p.flagTarget = t.path;
        p.flagTargetDeletable = attributes && (*attributes & nt::kAttributeReadOnly) == 0;
        for (char letter : s.notReady)
          if ((t.path[0] | 0x20) == (letter | 0x20)) p.flagTargetDeletable = false;
      }
    }
  } catch (const std::invalid_argument&) {
    // Wildcards or other characters the machine does not take as a plain name.
  }
}

void SetStreams(const Scenario& s) {
  sim::SetStdin(sim::Input{s.stdinKind, s.input, s.linePerRead, s.stdinReadError});
  sim::SetStdout(sim::Output{s.stdoutKind, "", 0});
  sim::SetStderr(sim::Output{s.stderrKind, "", s.stderrWriteError});
  if (s.startupBlock) sim::SetStartupBlock(s.startupBlock->substr(0, 0xFFFF));
}

// The record path as the command line spells it; "" for none.
std::string SpelledRecordPath(const Scenario& s, Prepared& p) {
  switch (s.recordArg) {
    case RecordArg::kNone:
      return std::string();
    case RecordArg::kQuoted:
      p.recordArg = kRecordPath;
      return std::string("\"") + kRecordPath + "\"";
    case RecordArg::kOtherSpelling:
      p.recordArg = "c:/jobs/JOB.REC";
      return p.recordArg;
    case RecordArg::kRelative:
      p.recordArg = RelativeRecordPath(p.startDir);
      return p.recordArg;
    case RecordArg::kPlain:
      break;
  }
  p.recordArg = kRecordPath;
  return p.recordArg;
}

// The second argument as the command line spells it; nullptr for none.
const char* SpelledDebugSwitch(const Scenario& s, Prepared& p) {
  // By DebugArg.
  static const char* const kSpelled[] = {nullptr, "1", "01", "\"1 \""};
  p.debug = s.debugArg == DebugArg::kOne;
  return kSpelled[static_cast<int>(s.debugArg)];
}

std::string CommandLine(const Scenario& s, Prepared& p) {
  std::string commandLine = "ntagent.exe";
  const std::string spelled = SpelledRecordPath(s, p);
  if (spelled.empty()) return commandLine;
  commandLine += " " + spelled;
  const char* second = SpelledDebugSwitch(s, p);
  if (second == nullptr && !s.moreArgs.empty()) second = "0";
  if (second != nullptr) commandLine += std::string(" ") + second;
  if (!s.moreArgs.empty()) commandLine += " " + s.moreArgs;
  return commandLine;
}

// Other processes' holds, on files the machine has. What a hold names is
// told by the file's content, so every spelling of a file counts.
void TakeHolds(const Scenario& s, Prepared& p) {
  const std::optional<std::string> recordContent = sim::ReadFile(kRecordPath);
  const std::optional<std::string> flagContent =
      p.flagTarget ? sim::ReadFile(*p.flagTarget) : std::nullopt;
  for (const auto& hold : s.holds) {
    sim::HoldFile(hold.first, nt::kGenericRead, hold.second);
    std::optional<std::string> held;
    try {
      held = sim::ReadFile(hold.first);
    } catch (const std::invalid_argument&) {
      // A name the machine does not take as a plain one holds nothing.
    }
    if (!held) continue;
    if (flagContent && held == flagContent) {
      p.flagHeldSharingDelete =
          p.flagHeldSharingDelete.value_or(true) && (hold.second & sim::kShareDelete) != 0;
      // A holder that does not share deletion keeps every deletion from working.
      if ((hold.second & sim::kShareDelete) == 0) p.flagTargetDeletable = false;
    }
    if (recordContent && held == recordContent) p.recordHeld = true;
  }
}

// Faults last: arming counts calls from here on.
void ArmFaults(const Scenario& s, Prepared& p) {
  for (const FaultPlan& fault : s.faults) {
    try {
      if (fault.fromThenOn) {
        sim::FailCallsFrom(fault.op, fault.nth, fault.error);
      } else {
        sim::FailCall(fault.op, fault.nth, fault.error);
      }
      p.faults.push_back(fault);
    } catch (const std::invalid_argument&) {
      // An operation that cannot fail.
    }
  }
  for (const CutWrite& shortWrite : s.shortWrites) {
    sim::ShortWrite(shortWrite.nth, shortWrite.accepted);
    p.shortWrites.push_back(shortWrite);
  }
}

}  // namespace

Prepared Prepare(const Scenario& s) {
  sim::Reset();
  if (s.deleteSemantics) sim::SetDeleteSemantics(*s.deleteSemantics);
  if (s.codePage) sim::SetCodePage(*s.codePage);
  Prepared p;
  const std::vector<std::string> made = MakeFiles(s, p.effects);
  // The record and the flag file.
  MakeJobFile(kRecordPath, s.recordKind, RecordFileBytes(s));
  MakeJobFile(kFlagPath, s.flagKind,
              "\x01"
              "flag\x01");
  Track(made, p);
  p.host = sim::ReadFile(kRecordPath);
  EnterStartDir(s, p);
  SetEnvironment(s, p);
  FindFlagTarget(s, p);
  SetStreams(s);
  sim::SetCommandLine(CommandLine(s, p));
  TakeHolds(s, p);
  ArmFaults(s, p);
  return p;
}

}  // namespace agent_scenario
