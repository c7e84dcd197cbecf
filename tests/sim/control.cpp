// The machine's state and the test-control side: set-up, inspection, faults.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "sim_internal.h"

namespace sim {

namespace detail {

namespace {

// The whole machine, made on first use by S() and replaced by ResetState; since the State is owned
// here, replacing it runs the old one's destructor and releases its heap blocks.
std::unique_ptr<State> g_state;

// The copy includes the terminating NUL so the buffer serves as a C string: "ntagent.exe" (11
// characters) takes 12 bytes.
std::unique_ptr<char[]> CopyText(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

State::State() {
  volumes["C:"] = Volume{MakeNode("C:", true, 0), true};
  cwd = "C:\\";
  commandLine = CopyText("ntagent.exe");
}

// Blocks still recorded when the state goes are released with std::free, so a reset reclaims
// whatever the program left allocated.
State::~State() {
  for (auto& block : heapBlocks) std::free(block.first);
}

// Creating on demand lets a test that never calls Reset still see a fresh machine.
State& S() {
  if (!g_state) g_state = std::make_unique<State>();
  return *g_state;
}

void ResetState() {
  g_state = std::make_unique<State>();
}

}  // namespace detail

using namespace detail;

namespace {

// Set-up mistakes in a test surface as std::invalid_argument with a "sim: " prefix, never as
// simulated error codes.
[[noreturn]] void Misuse(const std::string& what) {
  throw std::invalid_argument("sim: " + what);
}

// Checks test-control paths: wildcards are refused in every component, since CheckPathText gets
// false. A relative path resolves against the current directory at the time of the call.
FullPath CheckedPath(const std::string& path) {
  if (path.empty()) Misuse("empty path");
  if (CheckPathText(path, false) == kErrorInvalidName) Misuse("bad characters in " + path);
  // A colon past the drive names a stream, which no file of the machine has.
  for (std::size_t i = 0; i < path.size(); ++i) {
    // OR-ing 0x20 lowercases an ASCII letter, so a colon is allowed only at index 1 after a
    // letter: "C:\a:b" passes its first colon and is refused at the second.
    const bool drive = i == 1 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
    if (path[i] == ':' && !drive) Misuse("a stream name in " + path);
  }
  FullPath full = Resolve(path);
  if (full.error != 0) Misuse("malformed path " + path);
  return full;
}

// Drives must already exist through AddDrive, but a UNC share is created on first use and is
// ready. The key is folded, so "\\srv\share" and "\\SRV\SHARE" name the same volume.
Volume& VolumeFor(const FullPath& full, const std::string& path) {
  State& s = S();
  const std::string key = Fold(full.root);
  auto found = s.volumes.find(key);
  if (found != s.volumes.end()) return found->second;
  if (!full.Unc()) Misuse("no drive " + full.root + " (AddDrive first) for " + path);
  return s.volumes[key] = Volume{MakeNode(full.root, true, 0), true};
}

// The directory that holds the last component, made where missing.
NodePtr MakeParents(const FullPath& full, const std::string& path) {
  // Walks every part but the last, creating missing directories: "C:\a\b\f.txt" makes a and b
  // under C:.
  NodePtr directory = VolumeFor(full, path).root;
  for (std::size_t i = 0; i + 1 < full.parts.size(); ++i) {
    auto& slot = directory->children[Fold(full.parts[i])];
    if (!slot) slot = MakeNode(full.parts[i], true, 0);
    if (!slot->directory) Misuse("a file is in the way of " + path);
    directory = slot;
  }
  return directory;
}

// A file already at that name is replaced by a fresh node rather than overwritten, and its former
// bytes and flags are lost.
NodePtr PutFile(const std::string& path, std::string bytes, nt::u32 attributes) {
  const FullPath full = CheckedPath(path);
  if (full.parts.empty()) Misuse("a root is not a file: " + path);
  if (full.trailingSeparator) Misuse("a file name ends in a separator: " + path);
  if (attributes & nt::kAttributeDirectory) Misuse("use AddDir for " + path);
  NodePtr directory = MakeParents(full, path);
  auto& slot = directory->children[Fold(full.parts.back())];
  if (slot && slot->directory) Misuse("a directory is in the way of " + path);
  slot = MakeNode(full.parts.back(), false, attributes);
  slot->data = std::move(bytes);
  return slot;
}

// The node a path names, or null.
NodePtr Find(const std::string& path) {
  const FullPath full = CheckedPath(path);
  State& s = S();
  auto volume = s.volumes.find(Fold(full.root));
  if (volume == s.volumes.end()) return nullptr;
  NodePtr node = volume->second.root;
  for (const std::string& part : full.parts) {
    if (!node->directory) return nullptr;
    auto child = node->children.find(Fold(part));
    if (child == node->children.end()) return nullptr;
    node = child->second;
  }
  return node;
}

// The slot is reset first, so text captured earlier is dropped. A file target that already exists
// keeps its bytes, and a missing one is created empty.
StdSlot& MakeOutput(StdSlot& slot, const Output& output) {
  slot = StdSlot{};
  slot.kind = output.kind;
  slot.writeError = output.writeError;
  if (output.kind == Stream::File && !output.path.empty()) {
    slot.file = Find(output.path);
    if (!slot.file) slot.file = PutFile(output.path, {}, nt::kAttributeNormal);
    if (slot.file->directory) Misuse("standard output into a directory: " + output.path);
  }
  return slot;
}

// Counts from the calls already made: after 3 ReadFile calls, nth 2 sets `at` to 5, the second
// ReadFile from now. The operator[] starts an op with no calls yet at zero.
void ArmFault(Fault fault, int nth) {
  if (!CanFail(fault.op)) Misuse(std::string(OpName(fault.op)) + " cannot fail");
  if (nth < 1) Misuse("nth counts from 1");
  fault.at = S().callCounts[fault.op] + nth;
  S().faults.push_back(fault);
}

}  // namespace

// Each op in SIM_PLATFORM_CALLS gets its own case; "?" comes back only for a value outside that
// list.
const char* OpName(Op op) {
  switch (op) {
#define SIM_OP_NAME(name, failure) \
  case Op::name:                   \
    return #name;
    SIM_PLATFORM_CALLS(SIM_OP_NAME)
#undef SIM_OP_NAME
  }
  return "?";
}

// The list's second column says whether a fault may be armed on the op; ArmFault refuses the
// others.
bool CanFail(Op op) {
  constexpr bool kCanFail = true;
  constexpr bool kNeverFails = false;
  switch (op) {
#define SIM_OP_CAN_FAIL(name, failure) \
  case Op::name:                       \
    return failure;
    SIM_PLATFORM_CALLS(SIM_OP_CAN_FAIL)
#undef SIM_OP_CAN_FAIL
  }
  return false;
}

std::ostream& operator<<(std::ostream& out, Op op) {
  return out << OpName(op);
}

// Calls compare by op and argument only.
bool operator==(const Call& a, const Call& b) {
  return a.op == b.op && a.arg == b.arg;
}

bool operator!=(const Call& a, const Call& b) {
  return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << OpName(call.op) << "(" << call.arg << ")";
}

// A function-local static, Posix by default, kept outside State, so Reset leaves the chosen
// semantics in place.
DeleteSemantics& detail::Semantics() {
  static DeleteSemantics semantics = DeleteSemantics::Posix;
  return semantics;
}

namespace {

// Unlinks `node` from wherever it lies below `directory`.
bool Unlink(const NodePtr& directory, const NodePtr& node) {
  for (auto it = directory->children.begin(); it != directory->children.end(); ++it) {
    if (it->second == node) {
      directory->children.erase(it);
      return true;
    }
    if (it->second->directory && Unlink(it->second, node)) return true;
  }
  return false;
}

// Gathers the pending nodes first, so FinishDeletes never changes a map it is walking. The volume
// root itself is never collected.
void CollectPending(const NodePtr& directory, std::vector<NodePtr>* pending) {
  for (const auto& child : directory->children) {
    if (child.second->deletePending) pending->push_back(child.second);
    if (child.second->directory) CollectPending(child.second, pending);
  }
}

}  // namespace

// A node is held by an open file object of the program or by a test hold from HoldFile.
bool detail::Held(const NodePtr& node) {
  const auto& objects = S().objects;
  const auto& holds = S().holds;
  return std::any_of(objects.begin(), objects.end(),
                     [&node](const auto& entry) {
                       return entry.second.kind == ObjectKind::File && entry.second.node == node;
                     }) ||
         std::any_of(holds.begin(), holds.end(),
                     [&node](const Object& hold) { return hold.node == node; });
}

// A name marked delete-pending disappears only once nothing holds it; this is called again after
// holds are released.
void detail::FinishDeletes() {
  for (auto& volume : S().volumes) {
    std::vector<NodePtr> pending;
    CollectPending(volume.second.root, &pending);
    for (const NodePtr& node : pending)
      if (!Held(node)) Unlink(volume.second.root, node);
  }
}

// Only State is replaced; delete semantics, block reading and code page persist across resets.
void Reset() {
  ResetState();
}

BlockReading& detail::Reading() {
  static BlockReading reading = BlockReading::Ucrt;
  return reading;
}

void SetBlockReading(BlockReading reading) {
  Reading() = reading;
}

BlockReading CurrentBlockReading() {
  return Reading();
}

void SetDeleteSemantics(DeleteSemantics semantics) {
  Semantics() = semantics;
}

DeleteSemantics CurrentDeleteSemantics() {
  return Semantics();
}

// Western by default; Utf8Mode makes Utf16 decode UTF-8 and replace ill-formed bytes with U+FFFD.
nt::u32& detail::CodePage() {
  static nt::u32 codePage = kCodePageWestern;
  return codePage;
}

bool detail::Utf8Mode() {
  return CodePage() == nt::kCodePageUtf8;
}

void SetCodePage(nt::u32 codePage) {
  CodePage() = codePage;
}

nt::u32 CurrentCodePage() {
  return CodePage();
}

int IllFormedTexts() {
  return S().illFormedTexts;
}

// A hold stands for another opener with the given access and share; it blocks program deletes
// without delete sharing, yet OpenHandleCount does not count it.
void HoldFile(const std::string& path, nt::u32 access, nt::u32 share) {
  NodePtr node = Find(path);
  if (!node || node->directory) Misuse("no file to hold: " + path);
  Object hold;
  hold.kind = ObjectKind::File;
  hold.node = node;
  hold.access = access;
  hold.share = share;
  hold.label = "held " + path;
  S().holds.push_back(hold);
}

// Holds are cleared before FinishDeletes so that Held no longer sees them and pending deletes can
// complete.
void ReleaseHolds() {
  S().holds.clear();
  FinishDeletes();
}

// Accepts a lowercase letter and repeats harmlessly, leaving an existing drive and its files
// untouched.
void AddDrive(char letter) {
  const char upper = Upper(letter);
  if (upper < 'A' || upper > 'Z') Misuse("not a drive letter");
  const std::string root = {upper, ':'};
  auto& volume = S().volumes[root];
  if (!volume.root) volume = Volume{MakeNode(root, true, 0), true};
}

// A drive that is not ready makes Locate answer with the not-ready error.
void SetDriveReady(char letter, bool ready) {
  auto found = S().volumes.find(std::string{Upper(letter), ':'});
  if (found == S().volumes.end()) Misuse("no such drive");
  found->second.ready = ready;
}

// A root path makes nothing beyond its volume, and a directory that already exists is kept with
// its contents.
void AddDir(const std::string& path) {
  const FullPath full = CheckedPath(path);
  NodePtr directory = MakeParents(full, path);
  if (full.parts.empty()) return;
  auto& slot = directory->children[Fold(full.parts.back())];
  if (!slot) slot = MakeNode(full.parts.back(), true, 0);
  if (!slot->directory) Misuse("a file is in the way of " + path);
}

void AddFile(const std::string& path, std::string bytes, nt::u32 attributes) {
  PutFile(path, std::move(bytes), attributes);
}

void AddProgram(const std::string& path, nt::u32 exitCode) {
  AddProgram(path, [exitCode](const Launch&) { return exitCode; });
}

void AddProgram(const std::string& path, Behaviour behaviour) {
  // The file holds just "MZ"; the program flag and behaviour mark it as something that can be
  // launched.
  NodePtr file = PutFile(path, "MZ", nt::kAttributeNormal);
  file->program = true;
  file->behaviour = std::move(behaviour);
}

void SetFileBytes(const std::string& path, std::string bytes) {
  NodePtr node = Find(path);
  if (!node || node->directory) Misuse("no such file " + path);
  node->data = std::move(bytes);
}

// FileAttributes masks the value and turns zero into the normal attribute.
void SetAttributes(const std::string& path, nt::u32 attributes) {
  NodePtr node = Find(path);
  if (!node) Misuse("no such path " + path);
  if (node->directory) Misuse("directory attributes are fixed: " + path);
  node->attributes = FileAttributes(attributes);
}

// Removes the name at once, whatever holds it or any delete-pending mark; a root gives false.
bool RemovePath(const std::string& path) {
  const FullPath full = CheckedPath(path);
  if (full.parts.empty()) return false;
  // The parent by its resolved parts: its text would lose a trailing blank
  // of its last name when resolved again.
  FullPath parentPath = full;
  parentPath.parts.pop_back();
  const Located parentAt = Locate(parentPath);
  const NodePtr& parent = parentAt.node;
  // A missing or not-ready volume, or a missing parent, leaves nothing to remove.
  if (parentAt.error != 0 || !parent || !parent->directory) return false;
  return parent->children.erase(Fold(full.parts.back())) != 0;
}

namespace {

// Whether a program may delete the file `node` now, and whether its name
// then stays (held with delete sharing under legacy semantics).
bool Deletable(const NodePtr& node, bool* stays) {
  bool held = false;
  for (const auto& entry : S().objects) {
    if (entry.second.kind != ObjectKind::File || entry.second.node != node) continue;
    if (!(entry.second.share & kShareDelete)) return false;
    held = true;
  }
  for (const Object& hold : S().holds) {
    if (hold.node != node) continue;
    if (!(hold.share & kShareDelete)) return false;
    held = true;
  }
  *stays = held && Semantics() == DeleteSemantics::Legacy;
  return true;
}

// Empties `directory` but for `spared` and its folders, and files others
// hold; true when it kept something, and `removed` when something went.
bool Prune(const NodePtr& directory, const NodePtr& spared, bool* removed) {
  bool kept = false;
  for (auto it = directory->children.begin(); it != directory->children.end();) {
    const NodePtr& child = it->second;
    bool stays = false;
    // First marks files whose names must stay; `stays` then holds the answer that the keep test
    // below computes again.
    if (!child->directory && child != spared && Deletable(child, &stays) && stays) {
      child->deletePending = true;
      *removed = true;
    }
    // A directory is kept when its own pruning kept something, so every ancestor of the spared
    // node survives: pruning C:\t while sparing C:\t\a\log keeps a and log and removes the rest.
    const bool keep = child == spared || (child->directory && Prune(child, spared, removed)) ||
                      (!child->directory && (!Deletable(child, &stays) || stays));
    if (keep) {
      kept = true;
      ++it;
    } else {
      *removed = true;
      it = directory->children.erase(it);
    }
  }
  return kept;
}

}  // namespace

// Both paths must be well-formed even when absent; a missing spared path spares nothing. True when
// anything was removed or marked delete-pending.
bool RemoveTreeSparing(const std::string& path, const std::string& spared) {
  const NodePtr node = Find(path);
  if (!node) return false;
  if (!node->directory) {
    bool stays = false;
    // A file that is itself the spared path, or that cannot be deleted, stays and gives false.
    if (node == Find(spared) || !Deletable(node, &stays)) return false;
    if (stays) {
      node->deletePending = true;
      return true;
    }
    return RemovePath(path);
  }
  bool removed = false;
  // When nothing inside was kept, the emptied directory goes as well.
  if (!Prune(node, Find(spared), &removed)) return RemovePath(path) || removed;
  return removed;
}

// Null for directories as well as for missing paths.
std::optional<std::string> ReadFile(const std::string& path) {
  NodePtr node = Find(path);
  if (!node || node->directory) return std::nullopt;
  return node->data;
}

std::optional<nt::u32> Attributes(const std::string& path) {
  NodePtr node = Find(path);
  if (!node) return std::nullopt;
  return node->attributes;
}

bool Exists(const std::string& path) {
  return Find(path) != nullptr;
}

bool DeletePending(const std::string& path) {
  NodePtr node = Find(path);
  return node && node->deletePending;
}

void SetCurrentDir(const std::string& path) {
  NodePtr node = Find(path);
  if (!node || !node->directory) Misuse("no such directory " + path);
  // Stores the resolved text with the caller's letter case: "c:/a/./b" is stored as "c:\a\b".
  S().cwd = CheckedPath(path).Text();
}

std::string CurrentDir() {
  return S().cwd;
}

void SetEnvironment(std::vector<std::string> entries) {
  S().environment = std::move(entries);
}

const std::vector<std::string>& Environment() {
  return S().environment;
}

void SetCommandLine(std::string commandLine) {
  auto copy = std::make_unique<char[]>(commandLine.size() + 1);
  std::memcpy(copy.get(), commandLine.c_str(), commandLine.size() + 1);
  S().commandLine = std::move(copy);
}

// nullopt means no block at all, which differs from an empty one; the size must fit 16 bits.
void SetStartupBlock(std::optional<std::string> bytes) {
  State& s = S();
  s.hasStartupBlock = bytes.has_value();
  s.startupBlock.reset();
  s.startupBlockSize = 0;
  if (!bytes) return;
  if (bytes->size() > 0xFFFF) Misuse("a start-up block holds at most 65535 bytes");
  s.startupBlockSize = static_cast<nt::u16>(bytes->size());
  s.startupBlock = std::make_unique<nt::u8[]>(bytes->size());
  std::memcpy(s.startupBlock.get(), bytes->data(), bytes->size());
}

void SetLastError(nt::u32 error) {
  S().lastError = error;
}

nt::u32 LastError() {
  return S().lastError;
}

// Slots 0, 1 and 2 are standard input, output and error; the fresh StdSlot starts reading at
// offset zero.
void SetStdin(Input input) {
  StdSlot& slot = S().std[0];
  slot = StdSlot{};
  slot.kind = input.kind;
  slot.input = std::move(input.input);
  slot.linePerRead = input.linePerRead;
  slot.readError = input.readError;
}

void SetStdout(Output output) {
  MakeOutput(S().std[1], output);
}

void SetStderr(Output output) {
  MakeOutput(S().std[2], output);
}

// The part of the input not yet consumed, from the slot's read offset on.
std::string StdinRemaining() {
  const StdSlot& slot = S().std[0];
  return slot.input.substr(slot.offset);
}

const std::string& StdoutText() {
  return S().std[1].text;
}

const std::vector<std::string>& StdoutChunks() {
  return S().std[1].chunks;
}

const std::string& StderrText() {
  return S().std[2].text;
}

const std::vector<std::string>& StderrChunks() {
  return S().std[2].chunks;
}

const std::vector<Launch>& Launches() {
  return S().launches;
}

const std::vector<Call>& Calls() {
  return S().calls;
}

// Keeps the log's order, and an op listed twice still yields each call once.
std::vector<Call> CallsOf(const std::vector<Op>& ops) {
  std::vector<Call> kept;
  for (const Call& call : S().calls) {
    for (Op op : ops) {
      if (call.op == op) {
        kept.push_back(call);
        break;
      }
    }
  }
  return kept;
}

// find rather than operator[], so asking about an op does not add it to the counts.
int CallCount(Op op) {
  auto found = S().callCounts.find(op);
  return found == S().callCounts.end() ? 0 : static_cast<int>(found->second);
}

void FailCall(Op op, int nth, nt::u32 error) {
  Fault fault;
  fault.op = op;
  fault.error = error;
  ArmFault(fault, nth);
}

void FailCallsFrom(Op op, int nth, nt::u32 error) {
  Fault fault;
  fault.op = op;
  fault.error = error;
  fault.fromThenOn = true;
  ArmFault(fault, nth);
}

// The `accepted` field carries the byte count for short writes and short reads alike.
void ShortWrite(int nth, nt::u32 bytesAccepted) {
  Fault fault;
  fault.op = Op::WriteFile;
  fault.shortWrite = true;
  fault.accepted = bytesAccepted;
  ArmFault(fault, nth);
}

void ShortRead(int nth, nt::u32 bytesGiven) {
  Fault fault;
  fault.op = Op::ReadFile;
  fault.shortRead = true;
  fault.accepted = bytesGiven;
  ArmFault(fault, nth);
}

// Counts against the whole call log rather than one op: with 10 calls logged, nth 3 sets the crash
// point at 13.
void CrashAfterCall(int nth) {
  if (nth < 1) Misuse("crash point before the next call");
  S().crashAfter = S().calls.size() + static_cast<std::size_t>(nth);
}

// Counts the program's open objects only, not test holds.
int OpenHandleCount() {
  return static_cast<int>(S().objects.size());
}

int OpenEnvironmentBlocks() {
  return static_cast<int>(S().environmentBlocks.size());
}

HeapCounters HeapStats() {
  return S().heap;
}

}  // namespace sim
