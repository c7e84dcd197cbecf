// The rules every finished run must hold, whatever the scenario: the record
// file, the exit code, the flag file, what was started and with what, and
// debug mode's echo. The run is read once into facts; each rule looks at them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "job/job_record.h"
#include "launch/inheritance_block.h"
#include "scenario/scenario.h"
#include "scenario/scenario_internal.h"

namespace agent_scenario {
namespace {

using detail::AsRecord;
using detail::FieldText;
using detail::kLastOp;
using detail::Pe32PlusHead;

// Which calls of the log an armed fault made fail, and which writes were cut.
struct FaultMap {
  std::vector<bool> failed;
  std::vector<nt::u32> error;               // the code a failed call reported
  std::vector<std::optional<nt::u32>> cut;  // WriteFile calls: bytes accepted
};

FaultMap MapFaults(const Prepared& p, const std::vector<sim::Call>& calls) {
  FaultMap map;
  map.failed.assign(calls.size(), false);
  map.error.assign(calls.size(), 0);
  map.cut.assign(calls.size(), std::nullopt);
  std::vector<int> counts(static_cast<std::size_t>(kLastOp) + 1, 0);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    int number = ++counts[static_cast<std::size_t>(calls[i].op)];
    for (const FaultPlan& fault : p.faults) {
      if (fault.op != calls[i].op) continue;
      if (map.failed[i]) continue;  // the first armed fault that matches wins
      if (number == fault.nth || (fault.fromThenOn && number >= fault.nth)) {
        map.failed[i] = true;
        map.error[i] = fault.error;
      }
    }
    if (calls[i].op != sim::Op::WriteFile || map.failed[i]) continue;
    for (const CutWrite& shortWrite : p.shortWrites) {
      if (number == shortWrite.nth && !map.cut[i]) map.cut[i] = shortWrite.accepted;
    }
  }
  return map;
}

bool IsRecordOp(const sim::Call& call, const std::string& recordArg) {
  switch (call.op) {
    case sim::Op::CreateFileA:
    case sim::Op::ReadFile:
    case sim::Op::WriteFile:
    case sim::Op::SetFilePointer:
    case sim::Op::SetEndOfFile:
    case sim::Op::CloseHandle:
      return call.arg == recordArg;
    default:
      return false;
  }
}

// The calls that read the headers of an image just before it is started
// (open, reads, seek, close of that file, then the block's allocation): they
// are no record operations.
std::vector<bool> ImageHeaderReads(const std::vector<sim::Call>& calls) {
  std::vector<bool> marks(calls.size(), false);
  for (std::size_t j = 0; j < calls.size(); ++j) {
    if (calls[j].op != sim::Op::CreateProcessA) continue;
    std::size_t i = j;
    while (i > 0 && calls[i - 1].op == sim::Op::HeapAlloc) --i;
    while (i > 0) {
      const sim::Call& call = calls[i - 1];
      const bool imageOp = call.arg == calls[j].arg &&
                           (call.op == sim::Op::ReadFile || call.op == sim::Op::SetFilePointer ||
                            call.op == sim::Op::CloseHandle || call.op == sim::Op::CreateFileA);
      if (!imageOp) break;
      marks[--i] = true;
      if (call.op == sim::Op::CreateFileA) break;
    }
  }
  return marks;
}

std::string WithStatus(std::string bytes, std::int32_t errorCode, std::int32_t exitCode) {
  std::memcpy(&bytes[offsetof(JobRecord, lErrorCode)], &errorCode, sizeof errorCode);
  std::memcpy(&bytes[offsetof(JobRecord, lExitCode)], &exitCode, sizeof exitCode);
  return bytes;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string FieldOrWhole(const char* field, std::size_t width) {
  const void* end = std::memchr(field, '\0', width);
  std::size_t length =
      end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : width;
  return std::string(field, length);
}

// The first environment value of `name`, ASCII letters folded.
std::optional<std::string> EnvironmentValue(const std::vector<std::string>& entries,
                                            const std::string& name) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  for (const std::string& entry : entries) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && fold(entry[i]) == fold(name[i]);
    if (same) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

struct Store {
  std::size_t open = 0;  // log index of its CreateFileA
  bool opened = false;
  std::size_t bytes = 0;  // bytes that reached the file
  bool cut = false;       // the end of file was set after them
  bool succeeded = false;
  std::size_t last = 0;  // log index of its last call
};

// The rules collected for one run, one line each.
class Verdict {
 public:
  void Require(bool holds, const std::string& what) {
    if (!holds) broken_.push_back(what);
  }
  void Break(std::string what) { broken_.push_back(std::move(what)); }
  std::vector<std::string> Take() { return std::move(broken_); }

 private:
  std::vector<std::string> broken_;
};

// What the call log, the faults and the machine say the run did: read once,
// then each rule below looks at its part.
struct Facts {
  const Scenario& s;
  const Prepared& p;
  nt::u32 e;  // the agent's exit code
  const std::vector<sim::Call>& calls;
  FaultMap faults;
  std::vector<bool> imageReads;
  std::vector<std::size_t> opens;  // CreateFileA of the record: the load, then the stores
  bool loadable = false;           // the host's record file holds a whole record
  std::vector<Store> stores;
  bool stepSix = false;  // the started marker was stored
  const std::vector<sim::Launch>& launches;
  bool launched = false;
  std::optional<JobRecord> loaded;
  std::optional<std::string> flagText;  // the flag file the loaded record names
  std::vector<std::size_t> deletions;
  bool recordIsFlag = false;
  bool anyDeletionLeft = false;  // a deletion the platform let through
};

void ReadStore(Facts& f, std::size_t k, Verdict& v) {
  const std::vector<sim::Call>& calls = f.calls;
  const FaultMap& faults = f.faults;
  Store store;
  store.open = f.opens[k];
  store.last = store.open;
  const std::size_t end = k + 1 < f.opens.size() ? f.opens[k + 1] : calls.size();
  bool endSet = false;
  bool endSetOk = false;
  bool closedOk = false;
  for (std::size_t i = store.open + 1; i < end; ++i) {
    const sim::Call& call = calls[i];
    if (f.imageReads[i] || !IsRecordOp(call, f.p.recordArg)) continue;
    store.last = i;
    store.opened = true;
    if (call.op == sim::Op::WriteFile) {
      v.Require(store.bytes == 0, "more than one write in a store");
      if (faults.failed[i]) {
        store.bytes = 0;
      } else if (faults.cut[i]) {
        store.bytes = std::min<std::size_t>(kRecordSize, *faults.cut[i]);
      } else {
        store.bytes = kRecordSize;
      }
    } else if (call.op == sim::Op::SetEndOfFile) {
      v.Require(store.bytes == kRecordSize, "end of file set after a short write");
      endSet = true;
      endSetOk = !faults.failed[i];
    } else if (call.op == sim::Op::CloseHandle) {
      closedOk = !faults.failed[i];
    } else {
      v.Break(std::string(sim::OpName(call.op)) + " of the record during a store");
    }
  }
  if (store.opened) v.Require(!faults.failed[store.open], "a store went on after its open failed");
  if (store.bytes == kRecordSize)
    v.Require(endSet, "a whole record was written but the end of file was not set");
  store.cut = endSetOk;
  store.succeeded = store.opened && store.bytes == kRecordSize && endSetOk && closedOk;
  // A store fails only for a reason: a fault in it, a record made
  // read-only, or a program that removed the record (with its folder).
  if (!store.succeeded) {
    const bool programBefore = f.p.effects->ran && f.p.effects->callIndex < store.open;
    bool cause =
        f.s.recordKind == FileKind::kReadOnly || f.p.recordHeld ||
        (programBefore && (Does(f.s.acts, Act::kRecordReadOnly) || f.p.effects->recordRemoved));
    for (std::size_t i = store.open; i <= store.last; ++i)
      cause = cause || faults.failed[i] || faults.cut[i].has_value();
    v.Require(cause, "a store failed with no fault to cause it (" + f.p.recordArg + ")");
  }
  f.stores.push_back(store);
}

// The record file: one load, then the stores. Reading them checks the
// shape of each.
void ReadRecordAccess(Facts& f, Verdict& v) {
  const std::vector<sim::Call>& calls = f.calls;
  const Prepared& p = f.p;
  const nt::u32 e = f.e;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op != sim::Op::CreateFileA || f.imageReads[i]) continue;
    v.Require(calls[i].arg == p.recordArg,
              "CreateFileA of " + calls[i].arg + ", not the record path " + p.recordArg);
    f.opens.push_back(i);
  }
  if (p.recordArg.empty()) {
    v.Require(e == 241, "no record path but exit code " + std::to_string(e));
  }
  f.loadable = p.host && p.host->size() >= kRecordSize;
  if (f.opens.empty() && !p.recordArg.empty()) {
    v.Require(e == 241 || e == 513,
              "the record was never opened but exit code is " + std::to_string(e));
  }
  for (std::size_t k = 1; k < f.opens.size(); ++k) ReadStore(f, k, v);
  if (!f.opens.empty()) {
    v.Require(!f.stores.empty() || e == 513, "the load ended the run with " + std::to_string(e));
  }
  if (!f.stores.empty()) {
    v.Require(f.loadable, "the agent went on after loading a record file of " +
                              std::to_string(p.host ? p.host->size() : 0) + " bytes");
  }
  v.Require(f.stores.size() <= 2, std::to_string(f.stores.size()) + " stores");
  f.stepSix = !f.stores.empty() && f.stores[0].succeeded;
  if (!f.stores.empty() && !f.stores[0].succeeded) {
    v.Require(e == 513 && f.stores.size() == 1,
              "the started store failed but exit code is " + std::to_string(e));
  }
  if (f.loadable) f.loaded = AsRecord(*p.host);
}

// The flag file deletions, needed for the record when it is its own flag.
void ReadDeletions(Facts& f, Verdict& v) {
  if (f.loaded) f.flagText = FieldText(f.loaded->szFlagFile);
  for (std::size_t i = 0; i < f.calls.size(); ++i) {
    if (f.calls[i].op != sim::Op::DeleteFileA) continue;
    f.deletions.push_back(i);
    v.Require(f.flagText && f.calls[i].arg == *f.flagText, "DeleteFileA of " + f.calls[i].arg);
  }
  f.recordIsFlag = f.p.flagTarget && *f.p.flagTarget == kRecordPath;
  // Deletions come after the program, so a record it left read-only is a
  // flag file no deletion can remove (one it removed comes back writable).
  // So is a flag file another process holds without sharing deletion.
  const bool heldAgainstDelete = f.p.flagHeldSharingDelete && !*f.p.flagHeldSharingDelete;
  const bool flagLocked = (f.recordIsFlag && f.p.effects->recordLeftReadOnly) || heldAgainstDelete;
  bool anyDeletionLeft = false;
  for (std::size_t i : f.deletions) anyDeletionLeft = anyDeletionLeft || !f.faults.failed[i];
  f.anyDeletionLeft = anyDeletionLeft && !flagLocked;
}

Facts ReadRun(const Scenario& s, const Prepared& p, nt::u32 exitCode, Verdict& v) {
  Facts f{s,     p,  exitCode, sim::Calls(), {},    {},   {}, false, {}, false, sim::Launches(),
          false, {}, {},       {},           false, false};
  f.faults = MapFaults(p, f.calls);
  f.imageReads = ImageHeaderReads(f.calls);
  ReadRecordAccess(f, v);
  v.Require(f.launches.size() <= 1, std::to_string(f.launches.size()) + " programs started");
  f.launched = !f.launches.empty();
  ReadDeletions(f, v);
  return f;
}

// The UTF-8 agent asks for the code page before anything else; the ANSI
// agent never does. In a code page other than UTF-8 the UTF-8 agent ends at
// once with 518: it reads nothing, touches neither the record nor any other
// file, starts nothing and says why on standard error. True for such a run,
// which the other rules do not fit.
bool CheckCodePage(const Scenario& s, const Prepared& p, nt::u32 e, Verdict& v) {
  const std::vector<sim::Call>& calls = sim::Calls();
  if (CurrentFlavour() == Flavour::kAnsi) {
    v.Require(sim::CallCount(sim::Op::GetACP) == 0, "the ANSI agent asked for the code page");
    return false;
  }
  v.Require(
      !calls.empty() && calls[0].op == sim::Op::GetACP && sim::CallCount(sim::Op::GetACP) == 1,
      "the UTF-8 agent did not ask for the code page first, and once");
  const nt::u32 codePage = sim::CurrentCodePage();
  if (codePage == nt::kCodePageUtf8) return false;
  v.Require(e == AGENT_ERR_CODE_PAGE, "the UTF-8 agent in code page " + std::to_string(codePage) +
                                          " ended with " + std::to_string(e));
  // Finding its standard error, writing to it and ending are all it may do.
  for (const sim::Call& call : calls) {
    switch (call.op) {
      case sim::Op::GetACP:
      case sim::Op::GetStartupInfoA:
      case sim::Op::GetStdHandle:
      case sim::Op::GetFileType:
      case sim::Op::GetLastError:
      case sim::Op::WriteFile:
      case sim::Op::ExitProcess:
        break;
      default:
        v.Break("the UTF-8 agent in code page " + std::to_string(codePage) + " called " +
                sim::OpName(call.op) + "(" + call.arg + ")");
    }
  }
  v.Require(sim::ReadFile(kRecordPath) == p.host, "the record changed in the wrong code page");
  for (const Tracked& t : p.tracked)
    v.Require(sim::ReadFile(t.path) == t.content,
              "a file changed in the wrong code page: " + t.path);
  const bool quiet = s.stderrKind == sim::Stream::Invalid || s.stderrKind == sim::Stream::Null ||
                     s.stderrWriteError != 0 || !p.shortWrites.empty() || s.startupBlock ||
                     !p.faults.empty();
  if (!quiet)
    v.Require(sim::StderrText().find("Korvane Agent error #518 : ") == 0,
              "no message for the wrong code page: " + sim::StderrText());
  v.Require(sim::OpenHandleCount() == 0, "handles left open");
  return true;
}

// Under the UTF-8 code page the agent hands the platform only well-formed
// UTF-8 when it was given only that: it never cuts a character in two, nor
// takes a byte of one for a separator, a dot, a quote or a blank and splits
// there. (A COMSPEC over the 254 bytes the agent takes of it is cut as it
// is, character or not.)
void CheckWellFormedTexts(const Facts& f, Verdict& v) {
  if (sim::CurrentCodePage() != nt::kCodePageUtf8) return;
  bool given = sim::WellFormedUtf8(f.p.startDir) && sim::WellFormedUtf8(f.p.recordArg);
  for (const std::string& entry : f.p.environment) given = given && sim::WellFormedUtf8(entry);
  if (f.loaded) {
    const JobRecord& loaded = *f.loaded;
    given = given &&
            sim::WellFormedUtf8(FieldOrWhole(loaded.szFlagFile, sizeof loaded.szFlagFile)) &&
            sim::WellFormedUtf8(FieldOrWhole(loaded.szExecProg, sizeof loaded.szExecProg)) &&
            sim::WellFormedUtf8(FieldOrWhole(loaded.szArgs, sizeof loaded.szArgs)) &&
            sim::WellFormedUtf8(FieldOrWhole(loaded.szWorkDir, sizeof loaded.szWorkDir));
    const auto comspec = EnvironmentValue(f.p.environment, "COMSPEC");
    if (loaded.bUseShell != 0 && comspec && comspec->size() > 254) given = false;
  }
  if (!given) return;
  v.Require(sim::IllFormedTexts() == 0, std::to_string(sim::IllFormedTexts()) +
                                            " texts the agent passed are not well-formed UTF-8");
}

void CheckExitCodeKnown(const Facts& f, Verdict& v) {
  const std::vector<nt::u32> codes = {0, 1, 241, 513, 514, 515, 516, 517};
  v.Require(std::find(codes.begin(), codes.end(), f.e) != codes.end(),
            "exit code " + std::to_string(f.e) + " is not 0 or an agent code");
  v.Require(sim::OpenHandleCount() == 0, "handles left open");
  v.Require(sim::OpenEnvironmentBlocks() == 0, "environment block not freed");
}

// The record file holds what the stores left, replayed on the host's bytes
// with the faults that hit them.
void CheckRecordFile(const Facts& f, Verdict& v) {
  const Prepared& p = f.p;
  const nt::u32 e = f.e;
  const std::vector<Store>& stores = f.stores;
  const std::optional<std::string> actual = sim::ReadFile(kRecordPath);
  if (!f.loadable || stores.empty()) {
    bool removed = p.effects->recordRemoved || (f.recordIsFlag && f.anyDeletionLeft);
    v.Require(actual == p.host || (removed && !actual), "the record changed without a store");
    return;
  }
  const std::string hostRecord = p.host->substr(0, kRecordSize);
  const std::int32_t hostExit = f.loaded->lExitCode;
  // The image of each store, by what the exit code says the run did.
  std::vector<std::vector<std::string>> images(stores.size());
  images[0].push_back(WithStatus(hostRecord, AGENT_STARTED, hostExit));
  if (stores.size() >= 2) {
    if (e == 0 || e == 514 || e == 513) {
      v.Require(f.launched, "a final store without a program run, exit code " + std::to_string(e));
      if (f.launched)
        images[1].push_back(
            WithStatus(hostRecord, AGENT_OK, static_cast<std::int32_t>(f.launches[0].exitCode)));
    } else if (e == 1) {
      for (std::uint16_t detail : {LAUNCH_ERR_NOT_FOUND, LAUNCH_ERR_NO_MEMORY, LAUNCH_ERR_TOO_LONG,
                                   LAUNCH_ERR_BAD_FORMAT, LAUNCH_ERR_OTHER})
        images[1].push_back(WithStatus(hostRecord, PackStatusWord(AGENT_ERR_LAUNCH, detail), 0));
    } else if (e == 241) {
      images[1].push_back(WithStatus(hostRecord, AGENT_ERR_VERSION, 0));
    } else {
      v.Break("a second store before ending with " + std::to_string(e));
    }
  }
  // Replay the stores on the host's bytes, for each image the last could have.
  const std::size_t choices = std::max<std::size_t>(1, images.back().size());
  bool matched = false;
  std::string expectedSize;
  for (std::size_t choice = 0; choice < choices && !matched; ++choice) {
    std::optional<std::string> model = p.host;
    bool removalDone = false;
    auto removeIfDue = [&](std::size_t before) {
      if (p.effects->recordRemoved && !removalDone && p.effects->callIndex < before) {
        model.reset();
        removalDone = true;
      }
    };
    for (std::size_t k = 0; k < stores.size() && k < images.size(); ++k) {
      const Store& store = stores[k];
      removeIfDue(store.open);
      if (!store.opened || images[k].empty()) continue;
      const std::string& image = images[k][k + 1 == stores.size() ? choice : 0];
      if (!model) model = std::string();
      if (model->size() < store.bytes) model->resize(store.bytes);
      model->replace(0, store.bytes, image.substr(0, store.bytes));
      if (store.cut) model->resize(kRecordSize);
    }
    removeIfDue(f.calls.size());
    if (f.recordIsFlag && f.anyDeletionLeft) model.reset();
    matched = model == actual;
    if (choice == 0) expectedSize = model ? std::to_string(model->size()) : "none";
  }
  v.Require(matched || (!p.flagTarget && !actual),
            "the record file is not what the stores left (expected " + expectedSize +
                " bytes, found " + (actual ? std::to_string(actual->size()) : "none") + ")");
  if (actual && actual->size() == kRecordSize) {
    JobRecord stored = AsRecord(*actual);
    if (e == 0) {
      v.Require(stored.lErrorCode == AGENT_OK, "exit code 0 but the record's status is not 0");
    } else if (e == 1 && stores.size() == 2 && stores[1].succeeded) {
      v.Require((stored.lErrorCode & 0xFFFF) == AGENT_ERR_LAUNCH && stored.lExitCode == 0,
                "exit code 1 but the record holds no launch failure");
    } else if (e == 241 && stores.size() == 2 && stores[1].succeeded) {
      v.Require(stored.lErrorCode == AGENT_ERR_VERSION && stored.lExitCode == 0,
                "exit code 241 but the record holds no version failure");
    }
  }
}

// The exit code against what the run did and the job it loaded.
void CheckExitCode(const Facts& f, Verdict& v) {
  const nt::u32 e = f.e;
  const std::vector<Store>& stores = f.stores;
  if (e == 0 || e == 514 || e == 515 || e == 516 || e == 517) {
    v.Require(f.stepSix, "exit code " + std::to_string(e) + " without the started marker stored");
  }
  if (e == 0 || e == 514) {
    v.Require(stores.size() == 2 && stores[1].succeeded,
              "exit code " + std::to_string(e) + " without the outcome stored");
    v.Require(f.launched, "exit code " + std::to_string(e) + " without a program run");
  }
  if (e == 515 || e == 516 || e == 517) {
    v.Require(stores.size() == 1, "exit code " + std::to_string(e) + " after a second store");
  }
  if (f.stepSix && (e == 1 || e == 241 || e == 513)) {
    v.Require(stores.size() == 2,
              "exit code " + std::to_string(e) + " but the outcome was never stored");
  }
  if (!f.launched) v.Require(e != 0 && e != 514, "success without a program run");
  if (f.launched) {
    v.Require(e == 0 || e == 1 || e == 513 || e == 514 || e == 516,
              "a program ran but exit code is " + std::to_string(e));
  }
  if (e == 0) v.Require(sim::CurrentDir() == f.p.startDir, "not back in the start directory");

  if (f.stepSix && f.loaded) {
    const JobRecord& loaded = *f.loaded;
    const bool sigOk = std::memcmp(loaded.szSig, "!WDX", 5) == 0;
    const bool verOk = std::memcmp(loaded.szVer, "1.0", 4) == 0;
    if (!sigOk) v.Require(e == 517, "a bad signature ended with " + std::to_string(e));
    if (sigOk && !verOk) v.Require(e == 241, "a bad version ended with " + std::to_string(e));
    if (sigOk && verOk) v.Require(e != 517 && e != 241, "a good job rejected");
    if (e == 516) v.Require(loaded.szWorkDir[0] != '\0', "516 without a working directory");
    if (loaded.szWorkDir[0] == '\0')
      v.Require(sim::CallCount(sim::Op::SetCurrentDirectoryA) == 0,
                "directory switched without a working directory");
  }
}

// The flag file: deleted only from the started marker on, by its own name,
// after the last record write; gone exactly when a deletion succeeded.
void CheckFlagFile(const Facts& f, Verdict& v) {
  const Prepared& p = f.p;
  const nt::u32 e = f.e;
  const std::vector<std::size_t>& deletions = f.deletions;
  std::size_t lastRecordOp = 0;
  for (std::size_t i = 0; i < f.calls.size(); ++i) {
    if (IsRecordOp(f.calls[i], p.recordArg)) lastRecordOp = i;
  }
  if (!deletions.empty()) {
    v.Require(f.stepSix && deletions[0] > f.stores[0].last,
              "flag file deleted before the started marker");
    v.Require(deletions[0] > lastRecordOp, "the record was written after the flag file went");
  }
  if (f.stepSix && f.flagText) v.Require(!deletions.empty(), "the flag file was never deleted");
  v.Require(deletions.size() <= 2, std::to_string(deletions.size()) + " deletions");
  v.Require((deletions.size() == 2) == (e == 514),
            std::to_string(deletions.size()) + " deletions with exit code " + std::to_string(e));
  if (e == 0 && f.flagText) {
    // A deletion the platform refused with code 0 counts as done.
    bool refusedWithoutCode = false;
    for (std::size_t i : deletions)
      refusedWithoutCode = refusedWithoutCode || (f.faults.failed[i] && f.faults.error[i] == 0);
    try {
      v.Require(!sim::Exists(*f.flagText) || refusedWithoutCode,
                "exit code 0 but the flag file is still there");
    } catch (const std::invalid_argument&) {
      v.Break("exit code 0 with a flag path no file can have: " + *f.flagText);
    }
  }
  // A flag file another process holds with delete sharing: its deletion
  // works, and the name goes at once (POSIX) or when the holder lets go
  // (legacy).
  if (p.flagHeldSharingDelete && *p.flagHeldSharingDelete && p.flagTargetDeletable &&
      p.flagListedAtExit && f.anyDeletionLeft) {
    const bool legacy = sim::CurrentDeleteSemantics() == sim::DeleteSemantics::Legacy;
    v.Require(*p.flagListedAtExit == legacy,
              legacy ? "a held flag file went before its holder let go"
                     : "a held flag file still listed after its deletion");
  }
  for (const Tracked& t : p.tracked) {
    const bool gone = !sim::Exists(t.path);
    const auto& removed = p.effects->removed;
    if (std::find(removed.begin(), removed.end(), t.path) != removed.end()) continue;
    if (p.flagTarget && *p.flagTarget == t.path) {
      if (p.flagTargetDeletable) {
        v.Require(gone == f.anyDeletionLeft,
                  gone ? "the flag file went without a deletion" : "the flag file is still there");
      } else {
        v.Require(!gone, "a flag file that cannot be deleted went");
      }
    } else if (gone) {
      v.Require(!deletions.empty() && (!p.flagTarget || !t.unique),
                "a file went that was not the flag file: " + t.path);
    }
  }
}

// Nothing is started before the job passed its checks, and the program sees
// only what lies inside its fields.
void CheckStart(const Facts& f, Verdict& v) {
  const std::vector<sim::Call>& calls = f.calls;
  std::size_t firstSearch = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == sim::Op::FindFirstFileA) {
      v.Require(f.flagText && calls[i].arg == *f.flagText, "FindFirstFileA of " + calls[i].arg);
      v.Require(f.stepSix && i > f.stores[0].last, "flag checked before the started marker");
      firstSearch = std::min(firstSearch, i);
    }
    if (calls[i].op == sim::Op::CreateProcessA) {
      v.Require(f.stepSix && i > firstSearch, "a start before the flag check");
      v.Require(f.loaded && std::memcmp(f.loaded->szSig, "!WDX", 5) == 0 &&
                    std::memcmp(f.loaded->szVer, "1.0", 4) == 0,
                "a start for a job that failed validation");
    }
  }
  if (!f.launched || !f.loaded) return;
  auto prog = FieldText(f.loaded->szExecProg);
  auto args = FieldText(f.loaded->szArgs);
  v.Require(prog && args, "a start with an unterminated program or argument text");
  if (!prog || !args) return;
  std::string expected;
  if (f.loaded->bUseShell == 0) {
    const bool blank = prog->find_first_of(" \t") != std::string::npos;
    expected = (blank ? "\"" + *prog + "\"" : *prog) + (args->empty() ? "" : " " + *args);
  } else {
    auto comspec = EnvironmentValue(f.p.environment, "COMSPEC");
    expected = comspec.value_or("?").substr(0, 254) + " /c " + *prog + " " + *args;
  }
  v.Require(f.launches[0].commandLine == expected,
            "command line \"" + f.launches[0].commandLine + "\", expected \"" + expected + "\"");
}

// The block a started program gets is in its image's layout: 8-byte
// handles for a 64-bit image whose headers were read, 4-byte otherwise.
void CheckStartupBlock(const Facts& f, Verdict& v) {
  if (!f.launched || !f.launches[0].reserved2) return;
  const std::string& block = *f.launches[0].reserved2;
  std::uint32_t count = 0;
  if (block.size() >= 4) std::memcpy(&count, block.data(), 4);
  const bool wide = count >= 1 && block.size() == 4 + 9 * std::size_t{count};
  const bool narrow = block.size() == 4 + 5 * std::size_t{count};
  v.Require(count <= 64 && (wide || narrow), "a block of " + std::to_string(block.size()) +
                                                 " bytes for " + std::to_string(count) + " slots");
  const auto image = sim::ReadFile(f.launches[0].resolvedPath);
  if (!image) return;
  const bool imageWide = *image == Pe32PlusHead();
  // The headers were not read when a call of the reading failed: by an
  // injected fault, or an open the machine refused (another process holds
  // the image without read sharing): an open that is never closed.
  bool readFaulted = false;
  bool opened = false;
  bool closed = false;
  for (std::size_t i = 0; i < f.calls.size(); ++i) {
    readFaulted = readFaulted || (f.imageReads[i] && f.faults.failed[i]);
    opened = opened || (f.imageReads[i] && f.calls[i].op == sim::Op::CreateFileA);
    closed = closed || (f.imageReads[i] && f.calls[i].op == sim::Op::CloseHandle);
  }
  readFaulted = readFaulted || (opened && !closed);
  v.Require(!wide || imageWide, "a 64-bit block for a 32-bit image");
  v.Require(wide || !imageWide || readFaulted || count == 0,
            "a 32-bit block for a 64-bit image whose headers were read");
  if (readFaulted || !(wide || narrow)) return;
  // The program's C runtime (sim::BlockReading) finds in slots 0-2 what the
  // agent wrote there, or falls back to its standard handles.
  const std::size_t width = wide ? 8 : 4;
  static const std::uint64_t kStd[3] = {sim::kStdinHandle, sim::kStdoutHandle, sim::kStderrHandle};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t taken = f.launches[0].runtimeHandles[i];
    std::uint64_t written = sim::kNoRuntimeHandle;
    if (i < count) {
      written = 0;
      std::memcpy(&written,
                  block.data() + inheritance_block::HandleOffset<std::size_t>(count, width, i),
                  width);
    }
    v.Require(taken == sim::kNoRuntimeHandle || taken == kStd[i] ||
                  (taken & 0xFFFFFFFFULL) == (written & 0xFFFFFFFFULL),
              "the program's runtime takes handle " + std::to_string(taken) + " for slot " +
                  std::to_string(i) + ", not what the block says");
  }
}

// Debug mode echoes each field within its width. (Only when standard error
// takes every byte: an inherited block may give it another handle.)
void CheckDebugEcho(const Facts& f, Verdict& v) {
  const Scenario& s = f.s;
  bool quietFaults = s.stderrKind == sim::Stream::Invalid || s.stderrKind == sim::Stream::Null ||
                     s.stderrWriteError != 0 || !f.p.shortWrites.empty() ||
                     s.startupBlock.has_value();
  for (std::size_t i = 0; i < f.calls.size(); ++i) {
    if (f.faults.failed[i] &&
        (f.calls[i].op == sim::Op::WriteFile || f.calls[i].op == sim::Op::GetStdHandle ||
         f.calls[i].op == sim::Op::HeapAlloc))
      quietFaults = true;
  }
  if (!f.p.debug || !f.stepSix || !f.loaded || quietFaults) return;
  const JobRecord& loaded = *f.loaded;
  const std::string& text = sim::StderrText();
  const std::pair<const char*, std::string> lines[] = {
      {"szSig        = ", FieldOrWhole(loaded.szSig, sizeof loaded.szSig)},
      {"szVer        = ", FieldOrWhole(loaded.szVer, sizeof loaded.szVer)},
      {"szExecProg   = ", FieldOrWhole(loaded.szExecProg, sizeof loaded.szExecProg)},
      {"szArgs       = ", FieldOrWhole(loaded.szArgs, sizeof loaded.szArgs)},
      {"szWorkDir    = ", FieldOrWhole(loaded.szWorkDir, sizeof loaded.szWorkDir)},
  };
  for (const auto& line : lines) {
    std::string expected = std::string(line.first) + Crlf(line.second) + "\r\n";
    v.Require(text.find(expected) != std::string::npos,
              std::string("debug echo line missing: ") + line.first);
  }
}

}  // namespace

std::vector<std::string> Check(const Scenario& s, const Prepared& p, nt::u32 exitCode) {
  Verdict verdict;
  if (CheckCodePage(s, p, exitCode, verdict)) return verdict.Take();
  const Facts facts = ReadRun(s, p, exitCode, verdict);
  CheckExitCodeKnown(facts, verdict);
  CheckRecordFile(facts, verdict);
  CheckExitCode(facts, verdict);
  CheckFlagFile(facts, verdict);
  CheckStart(facts, verdict);
  CheckStartupBlock(facts, verdict);
  CheckDebugEcho(facts, verdict);
  CheckWellFormedTexts(facts, verdict);
  return verdict.Take();
}

}  // namespace agent_scenario
