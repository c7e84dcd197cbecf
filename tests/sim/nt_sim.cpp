// The seam's functions on the simulated machine, with NT's results and errors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "launch/inheritance_block.h"
#include "sim_internal.h"

namespace {

using sim::kShareDelete;
using sim::Op;
using sim::Stream;
using namespace sim::detail;

// The absolute path a path operation's text names at this moment; empty for
// other operations and for a text that is no valid path.
std::string FullText(Op op, const std::string& arg) {
  // Only the six path-taking operations get a full text. FindFirstFileA alone passes true to
  // CheckPathText, so wildcards in its last component are not counted as bad text.
  switch (op) {
    case Op::CreateFileA:
    case Op::DeleteFileA:
    case Op::GetFileAttributesA:
    case Op::FindFirstFileA:
    case Op::SetCurrentDirectoryA:
    case Op::CreateProcessA:
      break;
    default:
      return std::string();
  }
  const std::string& path = arg;
  // An empty text, or one CheckPathText rejects, logs an empty full text instead of failing here.
  // The call itself reports the error later.
  if (path.empty() || CheckPathText(path, op == Op::FindFirstFileA) != 0) return std::string();
  const FullPath resolved = Resolve(path);
  // The text is worked out when the call is logged, before the call runs, so a call that then
  // fails still records where its text pointed.
  return resolved.error == 0 ? resolved.Text() : std::string();
}

// Logs the call and returns the armed fault it trips, if any.
std::optional<Fault> Enter(Op op, std::string arg) {
  State& s = S();
  // A crashAfter of 0 turns crashing off. Otherwise the call that finds crashAfter calls already
  // logged is not itself logged. Example: crashAfter 3 lets calls 1 to 3 through, and the fourth
  // throws ProcessCrash{3}. Every open object is dropped first, and FinishDeletes runs so that
  // deletes waiting on those handles complete.
  if (s.crashAfter != 0 && s.calls.size() >= s.crashAfter) {
    s.objects.clear();
    FinishDeletes();
    throw sim::ProcessCrash{s.calls.size()};
  }
  std::string full = FullText(op, arg);
  // The call is logged before any fault is matched, so calls that fail by fault still appear in
  // the log.
  s.calls.push_back(sim::Call{op, std::move(arg), std::move(full)});
  // The count is per operation, 1-based, and includes this call, so a fault with at 2 on ReadFile
  // trips on the second ReadFile whatever came between.
  const long long number = ++s.callCounts[op];
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->op != op) continue;
    // A one-shot fault trips only on call number `at`. A fromThenOn fault trips on that call and
    // every later one. The first matching fault in list order wins.
    if (it->at == number || (it->fromThenOn && number >= it->at)) {
      Fault fault = *it;
      // One-shot faults are removed as they trip so they fire once. Persistent ones stay in the
      // list and are returned on every matching call.
      if (!fault.fromThenOn) s.faults.erase(it);
      return fault;
    }
  }
  return std::nullopt;
}

void SetError(nt::u32 error) {
  S().lastError = error;
}

// A null pointer and an empty string give the same text, so the log cannot tell them apart.
std::string Text(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// A text argument of an ...A call; under the UTF-8 code page one that is not
// well-formed counts in sim::IllFormedTexts. The machine keeps its bytes as
// they are (see sim::SetCodePage).
std::string Taken(const char* text) {
  std::string taken = Text(text);
  // Ill-formed text is only counted, never rejected. The call goes on with the raw bytes.
  if (Utf8Mode() && !sim::WellFormedUtf8(taken)) ++S().illFormedTexts;
  return taken;
}

// Gives lowercase digits with no leading zeros. The do/while emits one digit even for 0, so 0
// gives "0x0" and 0x1c gives "0x1c".
std::string Hex(nt::Handle handle) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[handle & 0xF]);
    handle >>= 4;
  } while (handle != 0);
  return "0x" + digits;
}

// The standard slot a handle names, or -1. A slot configured Invalid or Null
// has no live handle value.
int StdIndex(nt::Handle handle) {
  static const nt::Handle kValues[3] = {sim::kStdinHandle, sim::kStdoutHandle, sim::kStderrHandle};
  for (int i = 0; i < 3; ++i) {
    const Stream kind = S().std[static_cast<std::size_t>(i)].kind;
    // A slot whose value matches but is configured Invalid or Null yields -1, so that value falls
    // through to the object table. A closed slot still yields its index, so callers check closed
    // themselves.
    if (handle == kValues[i] && kind != Stream::Invalid && kind != Stream::Null) return i;
  }
  return -1;
}

StdSlot& Slot(int index) {
  return S().std[static_cast<std::size_t>(index)];
}

// The pointer is into the object map and stays usable only until that entry is erased.
Object* FindObject(nt::Handle handle) {
  auto found = S().objects.find(handle);
  return found == S().objects.end() ? nullptr : &found->second;
}

// Standard slots are named first, then labelled objects, then the two special values, and anything
// else by its hex value, e.g. "handle 0x1c".
std::string Label(nt::Handle handle) {
  static const char* const kNames[3] = {"stdin", "stdout", "stderr"};
  const int index = StdIndex(handle);
  if (index >= 0) return kNames[index];
  if (const Object* object = FindObject(handle)) return object->label;
  if (handle == nt::kInvalidHandle) return "invalid";
  if (handle == 0) return "null";
  return "handle " + Hex(handle);
}

// Each new object takes the current counter, and the counter then moves on by 4, so handles handed
// out in turn differ by 4.
nt::Handle NewHandle(Object object) {
  State& s = S();
  const nt::Handle handle = s.nextHandle;
  s.nextHandle += 4;
  s.objects.emplace(handle, std::move(object));
  return handle;
}

// GENERIC_ALL counts as both reading and writing here and in Reads.
bool Writes(nt::u32 access) {
  return (access & (nt::kGenericWrite | kGenericAll)) != 0;
}

bool Reads(nt::u32 access) {
  return (access & (nt::kGenericRead | kGenericAll)) != 0;
}

// Sharing is checked in both directions. The new access must be allowed by the open handle's share
// mode, and the open handle's access by the new share mode. Example: an open with read access
// sharing read only, then a new open for write, fails at the write test against open.share.
// Non-file objects and other nodes never conflict.
bool Conflicts(const Object& open, const NodePtr& node, nt::u32 access, nt::u32 share) {
  if (open.kind != ObjectKind::File || open.node != node) return false;
  if (Reads(access) && !(open.share & nt::kShareRead)) return true;
  if (Writes(access) && !(open.share & nt::kShareWrite)) return true;
  if (Reads(open.access) && !(share & nt::kShareRead)) return true;
  if (Writes(open.access) && !(share & nt::kShareWrite)) return true;
  return false;
}

// True when an open of `node` with this access and sharing conflicts with a
// handle already open on it, the process's own or another's.
bool SharingConflict(const NodePtr& node, nt::u32 access, nt::u32 share) {
  // Handles of this process come first, then holds, which stand for handles another process keeps
  // on the node.
  for (const auto& entry : S().objects)
    if (Conflicts(entry.second, node, access, share)) return true;
  for (const Object& hold : S().holds)
    if (Conflicts(hold, node, access, share)) return true;
  return false;
}

// Whether every open handle on `node` lets it be deleted.
bool DeleteShared(const NodePtr& node) {
  // A single open file handle or hold on the node without share-delete blocks the delete. A node
  // with no handles can always be deleted.
  for (const auto& entry : S().objects) {
    const Object& open = entry.second;
    if (open.kind == ObjectKind::File && open.node == node && !(open.share & kShareDelete))
      return false;
  }
  for (const Object& hold : S().holds)
    if (hold.node == node && !(hold.share & kShareDelete)) return false;
  return true;
}

// Checks, resolves and looks up a path argument. error is 0 on success.
struct PathLookup {
  nt::u32 error = 0;
  FullPath full;
  Located at;
};

// The checks run in order: empty, text, resolution, location. The first error stops the rest. A
// missing last component is not an error here: it leaves at.node null with error 0, which
// CreateFileA relies on to create files.
PathLookup LookUp(const char* path, bool wildcardsInLast, nt::u32 emptyError) {
  PathLookup lookup;
  if (path == nullptr || *path == '\0') {
    lookup.error = emptyError;
    return lookup;
  }
  lookup.error = CheckPathText(path, wildcardsInLast);
  if (lookup.error != 0) return lookup;
  lookup.full = Resolve(path);
  lookup.error = lookup.full.error;
  if (lookup.error != 0) return lookup;
  lookup.at = Locate(lookup.full);
  lookup.error = lookup.at.error;
  return lookup;
}

// Reads standard input from its queue.
bool ReadStdin(StdSlot& slot, char* buffer, nt::u32 size, nt::u32* read) {
  // With the queue drained, a configured readError is reported. Otherwise the read succeeds with
  // nothing read, which the caller sees as end of input; *read was already zeroed by ReadFile.
  const std::size_t left = slot.input.size() - slot.offset;
  if (left == 0) {
    if (slot.readError != 0) {
      SetError(slot.readError);
      return false;
    }
    return true;
  }
  std::size_t take = std::min<std::size_t>(left, size);
  // A console in line mode stops after the next newline. Example: input "ab\ncd" at offset 0 with
  // size 10 takes 3 bytes, and the next read takes "cd".
  if (slot.kind == Stream::Console && slot.linePerRead) {
    const std::size_t end = slot.input.find('\n', slot.offset);
    if (end != std::string::npos) take = std::min(take, end + 1 - slot.offset);
  }
  std::memcpy(buffer, slot.input.data() + slot.offset, take);
  slot.offset += take;
  if (read != nullptr) *read = static_cast<nt::u32>(take);
  return true;
}

// text holds all output, chunks keeps each write separately so tests can see write boundaries, and
// a slot redirected to a file also appends to that file's data.
void AppendOutput(StdSlot& slot, const char* bytes, std::size_t size) {
  std::string chunk(bytes, size);
  slot.text += chunk;
  if (slot.file) slot.file->data += chunk;
  slot.chunks.push_back(std::move(chunk));
}

// A position past the end first pads with zero bytes. Then up to size existing bytes are
// overwritten and the rest appended. Example: "abcdef" at position 4 with "XYZ" replaces "ef" and
// gives "abcdXYZ", with position 7.
void WriteAt(Object& file, const char* bytes, std::size_t size) {
  std::string& data = file.node->data;
  if (file.position > data.size()) data.resize(file.position, '\0');
  data.replace(file.position, std::min(size, data.size() - file.position), bytes, size);
  file.position += size;
}

// The program CreateProcessA starts when it is given no application name: the
// command line's first token, ".exe" added when its last component has no dot.
std::string ProgramFromCommandLine(const std::string& commandLine) {
  // A quoted first token runs to the closing quote, or to the end of the line if there is none. An
  // unquoted token stops at the first space or tab.
  std::string first;
  if (!commandLine.empty() && commandLine[0] == '"') {
    first = commandLine.substr(1, commandLine.find('"', 1) - 1);
  } else {
    first = commandLine.substr(0, commandLine.find_first_of(" \t"));
  }
  const std::size_t separator = first.find_last_of("\\/:");
  // The dot is searched for only from the last separator on, so "dir.d\prog" still becomes
  // "dir.d\prog.exe". An empty command line stays empty.
  const std::size_t dot = first.find('.', separator == std::string::npos ? 0 : separator);
  if (!first.empty() && dot == std::string::npos) first += ".exe";
  return first;
}

// Whether `image` begins with the headers of a 64-bit (PE32+) image.
bool WideImage(const std::string& image) {
  // The check needs a 64-byte header starting "MZ" whose 4-byte value at 0x3C points to "PE\0\0".
  // Twenty bytes after the signature the optional header's magic must be 0x020B, stored
  // little-endian as 0B 02. The 26 bytes required cover signature, file header and magic.
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  std::uint32_t offset = 0;
  std::memcpy(&offset, image.data() + 0x3C, 4);
  if (offset > image.size() || image.size() - offset < 26) return false;
  return image.compare(offset, 4, std::string("PE\0\0", 4)) == 0 &&
         static_cast<unsigned char>(image[offset + 24]) == 0x0B &&
         static_cast<unsigned char>(image[offset + 25]) == 0x02;
}

// Whether the platform knows a handle the runtime checks with GetFileType.
bool KnownHandle(std::uint64_t handle) {
  // Values over 32 bits are unknown. An open standard slot is known, a closed one is not, and any
  // other value must be an open file object.
  if (handle > 0xFFFFFFFFULL) return false;
  const auto value = static_cast<nt::Handle>(handle);
  const int index = StdIndex(value);
  if (index >= 0) return !Slot(index).closed;
  const Object* object = FindObject(value);
  return object != nullptr && object->kind == ObjectKind::File;
}

// Slots 0-2 as the started program's C runtime takes them (sim::BlockReading).
void ReadAsRuntime(sim::Launch& launch) {
  // Each slot's runtime handle starts as kNoRuntimeHandle and is filled only from the block or,
  // failing that, from the live standard handles.
  const bool ucrt = sim::detail::Reading() == sim::BlockReading::Ucrt;
  const std::size_t width = launch.wideImage ? 8 : 4;
  for (std::uint64_t& handle : launch.runtimeHandles) handle = sim::kNoRuntimeHandle;
  const std::string* block = launch.reserved2 ? &*launch.reserved2 : nullptr;
  if (block != nullptr && block->size() >= 4) {
    std::int32_t count = 0;
    std::memcpy(&count, block->data(), 4);
    // A negative count means no slots. The unclamped count is still used for handle offsets below.
    std::int64_t slots = count < 0 ? 0 : count;
    // Wine's runtime takes no more slots than the block's length holds.
    if (!ucrt)
      slots = std::min(slots, static_cast<std::int64_t>((block->size() - 4) / (1 + width)));
    for (std::size_t i = 0; static_cast<std::int64_t>(i) < slots && i < 3; ++i) {
      const std::size_t flagAt = inheritance_block::FlagOffset(i);
      const std::size_t handleAt =
          inheritance_block::HandleOffset(static_cast<std::size_t>(count), width, i);
      // A slot whose handle would lie beyond the block is marked kReadPastBlock, not read.
      if (handleAt + width > block->size()) {
        launch.runtimeHandles[i] = sim::kReadPastBlock;
        continue;
      }
      const auto flag = static_cast<unsigned char>((*block)[flagAt]);
      std::uint64_t handle = 0;
      std::memcpy(&handle, block->data() + handleAt, width);
      // A 4-byte handle is sign-extended, so 0xFFFFFFFF becomes all ones and is caught by the next
      // test.
      if (width == 4 && (handle & 0x80000000ULL)) handle |= 0xFFFFFFFF00000000ULL;
      const bool closed = handle == ~std::uint64_t{0} || handle == ~std::uint64_t{0} - 1;
      // A slot is skipped if its flag lacks bit 0x01 or its handle is -1 or -2. The UCRT reading
      // takes any handle whose flag has bit 0x08. Otherwise the handle must be one KnownHandle
      // accepts.
      if (!(flag & 0x01) || closed) continue;
      if ((ucrt && (flag & 0x08)) || KnownHandle(handle)) launch.runtimeHandles[i] = handle;
    }
  }
  static const nt::Handle kValues[3] = {sim::kStdinHandle, sim::kStdoutHandle, sim::kStderrHandle};
  // Slots the block left empty fall back to this process's own standard handle, provided it is
  // live and not closed.
  for (int i = 0; i < 3; ++i) {
    std::uint64_t& handle = launch.runtimeHandles[static_cast<std::size_t>(i)];
    if (handle == sim::kNoRuntimeHandle && StdIndex(kValues[i]) == i && !Slot(i).closed)
      handle = kValues[i];
  }
}

}  // namespace

namespace nt {

u32 GetLastError() {
  // An armed fault on GetLastError is logged but does not change the result. Logging it leaves
  // lastError as it was.
  Enter(Op::GetLastError, "");
  return S().lastError;
}

Handle CreateFileA(const char* path, u32 access, u32 share, u32 disposition, u32 attributes) {
  // The fault check comes before Taken, so ill-formed text is counted only on calls that go on.
  if (auto fault = Enter(Op::CreateFileA, Text(path))) {
    SetError(fault->error);
    return kInvalidHandle;
  }
  const std::string taken = Taken(path);
  PathLookup lookup = LookUp(taken.c_str(), false, kErrorPathNotFound);
  // The disposition is checked only once the path has been found valid, so a bad path's error
  // takes precedence.
  if (lookup.error == 0 &&
      (disposition < sim::detail::kCreateNew || disposition > sim::detail::kTruncateExisting)) {
    lookup.error = sim::kErrorInvalidParameter;
  }
  if (lookup.error != 0) {
    SetError(lookup.error);
    return kInvalidHandle;
  }
  NodePtr node = lookup.at.node;
  // An empty parts list is a root, and a root or a directory cannot be opened as a file.
  if (lookup.full.parts.empty() || (node && node->directory)) {
    SetError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  if (lookup.full.trailingSeparator) {
    SetError(sim::kErrorInvalidName);
    return kInvalidHandle;
  }
  const bool existed = node != nullptr;
  if (!existed) {
    if (disposition == kOpenExisting || disposition == kTruncateExisting) {
      SetError(kErrorFileNotFound);
      return kInvalidHandle;
    }
    // The new file is named from the path's last component and stored under its folded name, so a
    // later lookup with different case finds it.
    node = MakeNode(lookup.full.parts.back(), false, attributes);
    lookup.at.parent->children[Fold(node->name)] = node;
  } else {
    // After a legacy delete the name stays, but opening it fails until the last handle closes.
    if (node->deletePending) {
      SetError(kErrorAccessDenied);
      return kInvalidHandle;
    }
    if (disposition == kCreateNew) {
      SetError(sim::kErrorFileExists);
      return kInvalidHandle;
    }
    const bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
    // A read-only file refuses write access and any truncating disposition, but can still be
    // opened for reading.
    if ((node->attributes & kAttributeReadOnly) && (Writes(access) || truncates)) {
      SetError(kErrorAccessDenied);
      return kInvalidHandle;
    }
    if (SharingConflict(node, access, share)) {
      SetError(kErrorSharingViolation);
      return kInvalidHandle;
    }
    if (truncates) node->data.clear();
    // Only CREATE_ALWAYS replaces an existing file's attributes. TRUNCATE_EXISTING keeps them.
    if (disposition == kCreateAlways) node->attributes = FileAttributes(attributes);
  }
  const bool reportsExisting = disposition == kCreateAlways || disposition == kOpenAlways;
  // lastError is set on success too: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found
  // the file, and success otherwise, so callers may read it after a good call.
  SetError(existed && reportsExisting ? sim::kErrorAlreadyExists : kErrorSuccess);
  Object file;
  file.kind = ObjectKind::File;
  file.node = node;
  file.access = access;
  file.share = share;
  file.label = Text(path);
  return NewHandle(std::move(file));
}

bool ReadFile(Handle file, void* buffer, u32 size, u32* read) {
  // *read is zeroed before anything else, so every failure path reports 0 bytes.
  if (read != nullptr) *read = 0;
  auto fault = Enter(Op::ReadFile, Label(file));
  // A short-read fault does not fail the call. It only caps the size at fault->accepted.
  if (fault && !fault->shortRead) {
    SetError(fault->error);
    return false;
  }
  if (fault) size = std::min(size, fault->accepted);
  if (buffer == nullptr && size > 0) {
    SetError(sim::kErrorNoAccess);
    return false;
  }
  char* bytes = static_cast<char*>(buffer);
  const int index = StdIndex(file);
  if (index >= 0) {
    StdSlot& slot = Slot(index);
    // Only slot 0 can be read. Reading stdout, stderr or a closed stdin fails with an invalid
    // handle.
    if (slot.closed || index != 0) {
      SetError(kErrorInvalidHandle);
      return false;
    }
    return ReadStdin(slot, bytes, size, read);
  }
  Object* object = FindObject(file);
  if (object == nullptr || object->kind != ObjectKind::File) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  if (!Reads(object->access)) {
    SetError(kErrorAccessDenied);
    return false;
  }
  const std::string& data = object->node->data;
  // A position at or past the end reads 0 bytes and succeeds, which signals end of file.
  const std::size_t take = object->position >= data.size()
                               ? 0
                               : std::min<std::size_t>(size, data.size() - object->position);
  if (take > 0) std::memcpy(bytes, data.data() + object->position, take);
  object->position += take;
  if (read != nullptr) *read = static_cast<u32>(take);
  return true;
}

bool WriteFile(Handle file, const void* buffer, u32 size, u32* written) {
  if (written != nullptr) *written = 0;
  auto fault = Enter(Op::WriteFile, Label(file));
  if (fault && !fault->shortWrite) {
    SetError(fault->error);
    return false;
  }
  if (buffer == nullptr && size > 0) {
    SetError(sim::kErrorNoAccess);
    return false;
  }
  // A short-write fault accepts at most fault->accepted bytes and still succeeds, reporting the
  // smaller count.
  const u32 accepted = fault ? std::min(size, fault->accepted) : size;
  const char* bytes = static_cast<const char*>(buffer);
  const int index = StdIndex(file);
  if (index >= 0) {
    StdSlot& slot = Slot(index);
    // Stdin cannot be written, and neither can a closed slot.
    if (slot.closed || index == 0) {
      SetError(kErrorInvalidHandle);
      return false;
    }
    if (slot.writeError != 0) {
      SetError(slot.writeError);
      return false;
    }
    AppendOutput(slot, bytes, accepted);
  } else {
    Object* object = FindObject(file);
    if (object == nullptr || object->kind != ObjectKind::File) {
      SetError(kErrorInvalidHandle);
      return false;
    }
    if (!Writes(object->access)) {
      SetError(kErrorAccessDenied);
      return false;
    }
    // A zero-byte write to a file moves nothing. Skipping WriteAt also keeps a zero-length write
    // from padding a position past the end.
    if (accepted > 0) WriteAt(*object, bytes, accepted);
  }
  if (written != nullptr) *written = accepted;
  return true;
}

bool SetFilePointer(Handle file, u32 offset) {
  if (auto fault = Enter(Op::SetFilePointer, Label(file))) {
    SetError(fault->error);
    return false;
  }
  const int index = StdIndex(file);
  if (index >= 0) {
    // For an open standard slot redirected to a file the call succeeds, but no position is tracked
    // for it.
    if (Slot(index).closed || Slot(index).kind != Stream::File) {
      SetError(kErrorInvalidHandle);
      return false;
    }
    return true;
  }
  Object* object = FindObject(file);
  if (object == nullptr || object->kind != ObjectKind::File) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  // The offset is absolute and may lie past the end. A later write pads the gap with zeros, and
  // SetEndOfFile extends to it.
  object->position = offset;
  return true;
}

bool SetEndOfFile(Handle file) {
  if (auto fault = Enter(Op::SetEndOfFile, Label(file))) {
    SetError(fault->error);
    return false;
  }
  const int index = StdIndex(file);
  if (index >= 0) {
    if (Slot(index).closed || Slot(index).kind != Stream::File) {
      SetError(kErrorInvalidHandle);
      return false;
    }
    return true;
  }
  Object* object = FindObject(file);
  if (object == nullptr || object->kind != ObjectKind::File) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  if (!Writes(object->access)) {
    SetError(kErrorAccessDenied);
    return false;
  }
  // Resizing to the position both truncates and zero-extends. Example: data "abcdef" with position
  // 2 leaves "ab".
  object->node->data.resize(object->position, '\0');
  return true;
}

bool CloseHandle(Handle handle) {
  auto fault = Enter(Op::CloseHandle, Label(handle));
  bool closed = false;
  const int index = StdIndex(handle);
  if (handle == kInvalidHandle) {
    // Closing the pseudo handle always succeeds and changes nothing.
    closed = true;  // the current-process pseudo handle
  } else if (index >= 0) {
    // A standard slot can be closed only once. A second close reports an invalid handle.
    closed = !Slot(index).closed;
    Slot(index).closed = true;
  } else if (Object* object = FindObject(handle); object && object->kind != ObjectKind::Search) {
    S().objects.erase(handle);
    // The entry is erased before FinishDeletes runs, so a legacy delete waiting on this handle can
    // complete.
    FinishDeletes();
    closed = true;
  }
  // The close has already taken effect when a fault is armed. The call still reports failure, as a
  // failed close that freed the handle.
  if (fault) {
    SetError(fault->error);
    return false;
  }
  if (!closed) SetError(kErrorInvalidHandle);
  return closed;
}

bool DeleteFileA(const char* path) {
  if (auto fault = Enter(Op::DeleteFileA, Text(path))) {
    SetError(fault->error);
    return false;
  }
  const std::string taken = Taken(path);
  const PathLookup lookup = LookUp(taken.c_str(), false, kErrorPathNotFound);
  u32 error = lookup.error;
  const NodePtr& node = lookup.at.node;
  // The checks below run in order, and the first failing one sets the error. A missing file is
  // reported before its kind, name form, read-only flag, pending delete or sharing.
  if (error == 0 && !node) error = kErrorFileNotFound;
  if (error == 0 && (node->directory || lookup.full.parts.empty())) error = kErrorAccessDenied;
  if (error == 0 && lookup.full.trailingSeparator) error = sim::kErrorInvalidName;
  if (error == 0 && (node->attributes & kAttributeReadOnly)) error = kErrorAccessDenied;
  if (error == 0 && node->deletePending) error = kErrorAccessDenied;
  if (error == 0 && !DeleteShared(node)) error = kErrorSharingViolation;
  if (error != 0) {
    SetError(error);
    return false;
  }
  // Under legacy semantics a file still held is only marked pending. Otherwise its name is removed
  // from the parent at once.
  if (sim::detail::Semantics() == sim::DeleteSemantics::Legacy && Held(node)) {
    node->deletePending = true;  // gone when its last handle closes
    return true;
  }
  lookup.at.parent->children.erase(Fold(node->name));
  return true;
}

u32 GetFileAttributesA(const char* path) {
  if (auto fault = Enter(Op::GetFileAttributesA, Text(path))) {
    SetError(fault->error);
    return kInvalidFileAttributes;
  }
  const std::string taken = Taken(path);
  const PathLookup lookup = LookUp(taken.c_str(), false, kErrorPathNotFound);
  u32 error = lookup.error;
  if (error == 0 && !lookup.at.node) error = kErrorFileNotFound;
  // A trailing separator is accepted only on a directory. On a file it gives an invalid name.
  if (error == 0 && lookup.full.trailingSeparator && !lookup.at.node->directory) {
    error = sim::kErrorInvalidName;
  }
  // A file waiting on a legacy delete answers like an access-denied file.
  if (error == 0 && lookup.at.node->deletePending) error = kErrorAccessDenied;
  if (error != 0) {
    SetError(error);
    return kInvalidFileAttributes;
  }
  return lookup.at.node->attributes;
}

Handle FindFirstFileA(const char* pattern) {
  if (auto fault = Enter(Op::FindFirstFileA, Text(pattern))) {
    SetError(fault->error);
    return kInvalidHandle;
  }
  const std::string taken = Taken(pattern);
  // An empty pattern reports file-not-found rather than path-not-found, and wildcards are allowed
  // in the last component.
  PathLookup lookup = LookUp(taken.c_str(), true, kErrorFileNotFound);
  if (lookup.error == 0 && (lookup.full.parts.empty() || lookup.full.trailingSeparator)) {
    lookup.error = kErrorFileNotFound;
  }
  if (lookup.error != 0) {
    SetError(lookup.error);
    return kInvalidHandle;
  }
  const std::string& last = lookup.full.parts.back();
  bool found = lookup.at.node != nullptr;
  // A pattern without wildcard characters must name an existing entry exactly. One with them is
  // matched against "." and ".." (except in a root) and then each child, stopping at the first
  // match.
  if (!found && last.find_first_of("*?<>\"") != std::string::npos) {
    const NodePtr& directory = lookup.at.parent;
    // Every directory but a root lists "." and ".." first.
    const bool root = lookup.full.parts.size() == 1;
    found = !root && (Matches(last, ".") || Matches(last, ".."));
    for (const auto& child : directory->children) {
      if (found) break;
      found = Matches(last, child.second->name);
    }
  }
  if (!found) {
    SetError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  Object search;
  search.kind = ObjectKind::Search;
  // The search handle records the directory searched. Its label keeps the raw pattern.
  search.node = lookup.at.parent;
  search.label = "search " + Text(pattern);
  return NewHandle(std::move(search));
}

bool FindClose(Handle search) {
  auto fault = Enter(Op::FindClose, Label(search));
  Object* object = FindObject(search);
  // Only search handles close here. When a fault is armed the handle is still removed and the call
  // reports failure.
  const bool closed = object != nullptr && object->kind == ObjectKind::Search;
  if (closed) S().objects.erase(search);
  if (fault) {
    SetError(fault->error);
    return false;
  }
  if (!closed) SetError(kErrorInvalidHandle);
  return closed;
}

u32 GetCurrentDirectoryA(u32 size, char* buffer) {
  if (auto fault = Enter(Op::GetCurrentDirectoryA, std::to_string(size))) {
    SetError(fault->error);
    return 0;
  }
  const std::string& cwd = S().cwd;
  const u32 length = static_cast<u32>(cwd.size());
  // When the buffer is too small, the required size including the terminator is returned, without
  // setting an error. Example: cwd "C:\x" with size 4 returns 5, and with size 5 it copies 5 bytes
  // and returns 4.
  if (length + 1 > size) return length + 1;
  if (buffer == nullptr) {
    SetError(sim::kErrorNoAccess);
    return 0;
  }
  std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
  return length;
}

bool SetCurrentDirectoryA(const char* path) {
  if (auto fault = Enter(Op::SetCurrentDirectoryA, Text(path))) {
    SetError(fault->error);
    return false;
  }
  const std::string taken = Taken(path);
  const PathLookup lookup = LookUp(taken.c_str(), false, kErrorPathNotFound);
  u32 error = lookup.error;
  if (error == 0 && !lookup.at.node) error = kErrorFileNotFound;
  // A path that names a file fails with kErrorDirectory, not file-not-found.
  if (error == 0 && !lookup.at.node->directory) error = sim::kErrorDirectory;
  const std::string directory = lookup.full.Text();
  // NT keeps the directory with a trailing separator and a terminator within
  // MAX_PATH, in UTF-16 units.
  const std::size_t kept = Utf16(directory).size() + (directory.back() == '\\' ? 1 : 2);
  if (error == 0 && kept > kMaxPath) error = sim::kErrorFilenameTooLong;
  if (error != 0) {
    SetError(error);
    return false;
  }
  // The directory is stored as resolved, without the separator counted above.
  S().cwd = directory;
  return true;
}

bool SetEnvironmentVariableA(const char* name, const char* value) {
  std::string arg = Text(name);
  // The log shows "name=value" for a set and the bare name for a removal.
  if (value != nullptr) arg += "=" + std::string(value);
  if (auto fault = Enter(Op::SetEnvironmentVariableA, arg)) {
    SetError(fault->error);
    return false;
  }
  const std::string key = Taken(name);
  const std::string taken = value != nullptr ? Taken(value) : std::string();
  // A name may start with '=' but may not contain one later, so "=C:" is accepted and "A=B" is
  // not.
  if (key.empty() || key.find('=', 1) != std::string::npos) {
    SetError(sim::kErrorInvalidParameter);
    return false;
  }
  const std::string folded = Fold(key);
  std::vector<std::string>& environment = S().environment;
  // Ordering lowers ASCII letters only, while matching an existing name goes through Fold.
  auto lower = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  // NT keeps the block in name order: a new variable goes before the first
  // entry whose name sorts after it.
  auto position = environment.end();
  for (auto it = environment.begin(); it != environment.end(); ++it) {
    const std::size_t equals = it->find('=', 1);
    const std::string entryName = it->substr(0, equals);
    // An existing name is replaced in place, keeping its position but taking the new spelling of
    // the name. A null value removes it.
    if (Fold(entryName) == folded) {
      if (value == nullptr) {
        environment.erase(it);
      } else {
        *it = key + "=" + taken;
      }
      return true;
    }
    if (position == environment.end() && lower(key) < lower(entryName)) position = it;
  }
  // Removing a name that is not present does nothing and still succeeds.
  if (value != nullptr) environment.insert(position, key + "=" + taken);
  return true;
}

const char* GetEnvironmentBlock() {
  if (auto fault = Enter(Op::GetEnvironmentBlock, "")) {
    SetError(fault->error);
    return nullptr;
  }
  State& s = S();
  // Each entry takes its length plus a terminator, and one more byte ends the block. Example:
  // "A=1" and "B=2" need 4 + 4 + 1 = 9 bytes. An empty environment gets two zero bytes.
  std::size_t size = 1;
  for (const std::string& entry : s.environment) size += entry.size() + 1;
  if (s.environment.empty()) size = 2;
  auto block = std::make_unique<char[]>(size);
  std::memset(block.get(), 0, size);
  char* at = block.get();
  for (const std::string& entry : s.environment) {
    std::memcpy(at, entry.c_str(), entry.size() + 1);
    at += entry.size() + 1;
  }
  const char* handle = block.get();
  // Each call makes a new snapshot, kept alive under its own address until FreeEnvironmentBlock is
  // given that address.
  s.environmentBlocks.emplace(handle, std::move(block));
  return handle;
}

void FreeEnvironmentBlock(const char* block) {
  Enter(Op::FreeEnvironmentBlock, "");
  // A null block is logged and ignored. A pointer this simulation did not hand out throws, as a
  // fault in the program under test rather than a platform error.
  if (block == nullptr) return;
  if (S().environmentBlocks.erase(block) == 0) {
    throw std::logic_error("sim: FreeEnvironmentBlock of a block GetEnvironmentBlock did not give");
  }
}

const char* GetCommandLineA() {
  Enter(Op::GetCommandLineA, "");
  // The returned text belongs to the simulated state, and the caller must not free it.
  return S().commandLine.get();
}

void GetStartupInfoA(StartupInfo* info) {
  Enter(Op::GetStartupInfoA, "");
  if (info == nullptr) throw std::logic_error("sim: GetStartupInfoA without a record");
  const State& s = S();
  info->cb = sim::detail::kStartupCb;
  // cbReserved2 reports the configured size even when no block is present, in which case
  // lpReserved2 stays null.
  info->cbReserved2 = s.startupBlockSize;
  info->lpReserved2 = nullptr;
  if (s.hasStartupBlock) {
    // A present but empty block still has an address.
    static const u8 kEmpty = 0;
    info->lpReserved2 = s.startupBlockSize != 0 ? s.startupBlock.get() : &kEmpty;
  }
}

Handle GetStdHandle(u32 selector) {
  // A selector other than the three standard ones is logged as "selector N" and fails with an
  // invalid handle.
  int index = -1;
  if (selector == kStdInputHandle) index = 0;
  if (selector == kStdOutputHandle) index = 1;
  if (selector == kStdErrorHandle) index = 2;
  static const char* const kNames[3] = {"stdin", "stdout", "stderr"};
  auto fault = Enter(Op::GetStdHandle, index >= 0 ? std::string(kNames[index])
                                                  : "selector " + std::to_string(selector));
  if (fault) {
    SetError(fault->error);
    return kInvalidHandle;
  }
  if (index < 0) {
    SetError(kErrorInvalidHandle);
    return kInvalidHandle;
  }
  static const Handle kValues[3] = {sim::kStdinHandle, sim::kStdoutHandle, sim::kStderrHandle};
  // A slot configured Invalid returns the invalid value and a Null one returns 0, neither setting
  // lastError. Any other kind returns the slot's fixed handle value.
  switch (Slot(index).kind) {
    case Stream::Invalid:
      return kInvalidHandle;
    case Stream::Null:
      return 0;
    default:
      return kValues[index];
  }
}

u32 GetFileType(Handle handle) {
  if (auto fault = Enter(Op::GetFileType, Label(handle))) {
    SetError(fault->error);
    return kFileTypeUnknown;
  }
  const int index = StdIndex(handle);
  // A closed slot, or one whose kind is not listed, falls through to the object table and ends
  // unknown with an error unless an open file object has that value.
  if (index >= 0 && !Slot(index).closed) {
    switch (Slot(index).kind) {
      case Stream::Console:
        return kFileTypeChar;
      case Stream::File:
        return kFileTypeDisk;
      case Stream::Pipe:
        return kFileTypePipe;
      default:
        break;
    }
  }
  const Object* object = FindObject(handle);
  // Process and thread handles are not file objects, so they also report unknown.
  if (object != nullptr && object->kind == ObjectKind::File) return kFileTypeDisk;
  SetError(kErrorInvalidHandle);
  return kFileTypeUnknown;
}

bool CreateProcessA(const char* applicationName, char* commandLine, bool inheritHandles,
                    u32 creationFlags, const StartupInfo* startupInfo,
                    ProcessInformation* processInformation) {
  if (auto fault = Enter(Op::CreateProcessA,
                         applicationName != nullptr ? Text(applicationName) : Text(commandLine))) {
    SetError(fault->error);
    return false;
  }
  if (startupInfo == nullptr || processInformation == nullptr) {
    SetError(sim::kErrorNoAccess);
    return false;
  }
  const std::string takenName = Taken(applicationName);
  const std::string takenLine = Taken(commandLine);
  const std::string program =
      applicationName != nullptr ? takenName : ProgramFromCommandLine(takenLine);
  const PathLookup lookup = LookUp(program.c_str(), false, kErrorPathNotFound);
  u32 error = lookup.error;
  const NodePtr& node = lookup.at.node;
  if (error == 0 && !node) error = kErrorFileNotFound;
  if (error == 0 && node->directory) error = kErrorAccessDenied;
  // An existing file that is not marked as a program fails with a bad-format error before sharing
  // is checked.
  if (error == 0 && !node->program) error = kErrorBadExeFormat;
  // The image is opened to be read and run, sharing reading and deletion
  // only: a holder that shares no reading, or that writes, keeps it from
  // starting.
  if (error == 0 && SharingConflict(node, nt::kGenericRead, nt::kShareRead | kShareDelete))
    error = kErrorSharingViolation;
  if (error != 0) {
    SetError(error);
    return false;
  }
  State& s = S();
  sim::Launch launch;
  launch.applicationName = Text(applicationName);
  launch.resolvedPath = lookup.at.storedPath;
  // With no command line, the started program sees the application name as its command line.
  launch.commandLine = commandLine != nullptr ? takenLine : takenName;
  launch.currentDirectory = s.cwd;
  launch.environment = s.environment;
  launch.inheritHandles = inheritHandles;
  launch.creationFlags = creationFlags;
  launch.startupCb = startupInfo->cb;
  launch.cbReserved2 = startupInfo->cbReserved2;
  if (startupInfo->lpReserved2 != nullptr) {
    // Exactly cbReserved2 bytes are copied from lpReserved2, so the caller must pass a block at
    // least that long.
    launch.reserved2 = std::string(reinterpret_cast<const char*>(startupInfo->lpReserved2),
                                   startupInfo->cbReserved2);
  }
  launch.wideImage = WideImage(node->data);
  ReadAsRuntime(launch);
  // The launch is found later by index, since the behaviour runs on the same state and may change
  // the launches list.
  const std::size_t index = s.launches.size();
  s.launches.push_back(launch);
  // The program runs now, to its end; what it does must not disturb the
  // caller's last error.
  const u32 savedError = s.lastError;
  const sim::Behaviour behaviour = node->behaviour;
  // A program with no behaviour exits at once with code 0.
  const u32 exitCode = behaviour ? behaviour(launch) : 0;
  S().lastError = savedError;
  // The exit code is stored only if the launch list still reaches this index.
  if (index < S().launches.size()) S().launches[index].exitCode = exitCode;

  Object process;
  process.kind = ObjectKind::Process;
  process.label = "process " + launch.resolvedPath;
  process.exitCode = exitCode;
  Object thread;
  thread.kind = ObjectKind::Thread;
  thread.label = "thread " + launch.resolvedPath;
  // The process and thread get new handles, and only the process object carries the exit code.
  processInformation->hProcess = NewHandle(std::move(process));
  processInformation->hThread = NewHandle(std::move(thread));
  return true;
}

u32 WaitForSingleObject(Handle handle, u32 milliseconds) {
  (void)milliseconds;
  if (auto fault = Enter(Op::WaitForSingleObject, Label(handle))) {
    SetError(fault->error);
    return kWaitFailed;
  }
  if (handle == kInvalidHandle) {
    throw std::logic_error("sim: WaitForSingleObject on the current process never returns");
  }
  const Object* object = FindObject(handle);
  // Standard handles and every object except a search are signalled at once.
  if (StdIndex(handle) >= 0 || (object != nullptr && object->kind != ObjectKind::Search)) {
    return kWaitObject0;
  }
  SetError(kErrorInvalidHandle);
  return kWaitFailed;
}

bool GetExitCodeProcess(Handle process, u32* exitCode) {
  if (auto fault = Enter(Op::GetExitCodeProcess, Label(process))) {
    SetError(fault->error);
    return false;
  }
  if (exitCode == nullptr) {
    SetError(sim::kErrorNoAccess);
    return false;
  }
  if (process == kInvalidHandle) {
    *exitCode = sim::kStillActive;
    return true;
  }
  const Object* object = FindObject(process);
  // Only process handles have an exit code. Thread and file handles fail.
  if (object == nullptr || object->kind != ObjectKind::Process) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  *exitCode = object->exitCode;
  return true;
}

void* HeapAlloc(std::size_t size) {
  if (auto fault = Enter(Op::HeapAlloc, std::to_string(size))) {
    SetError(fault->error);
    return nullptr;
  }
  // A zero-byte request still allocates one byte, so each success gets a distinct pointer to
  // track.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) {
    SetError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // Not zeroed, like the real heap: a caller that needs zeros must fill them.
  std::memset(block, 0xCC, size);
  State& s = S();
  // The block's size is recorded for HeapFree. peakBytes keeps the highest outstanding total seen.
  s.heapBlocks.emplace(block, size);
  s.heap.allocations++;
  s.heap.totalBytes += size;
  s.heap.outstandingBytes += size;
  s.heap.outstandingBlocks++;
  s.heap.peakBytes = std::max(s.heap.peakBytes, s.heap.outstandingBytes);
  return block;
}

void HeapFree(void* block) {
  State& s = S();
  auto found = s.heapBlocks.find(block);
  // The log shows the freed block's size, or an empty text for null or unknown pointers.
  Enter(Op::HeapFree, found != s.heapBlocks.end() ? std::to_string(found->second) : "");
  if (block == nullptr) return;
  if (found == s.heapBlocks.end()) {
    // An unknown or already-freed pointer throws, as a fault in the program under test rather than
    // a platform error.
    throw std::logic_error("sim: HeapFree of a block HeapAlloc did not give (or freed twice)");
  }
  s.heap.frees++;
  s.heap.outstandingBytes -= found->second;
  s.heap.outstandingBlocks--;
  std::free(block);
  s.heapBlocks.erase(found);
}

void ExitProcess(u32 exitCode) {
  Enter(Op::ExitProcess, std::to_string(exitCode));
  // The exit is a throw, so the harness regains control and the caller never resumes.
  throw sim::ProcessExit{exitCode};
}

u32 GetACP() {
  Enter(Op::GetACP, "");
  return sim::detail::CodePage();
}

}  // namespace nt

// Each row of the list of platform calls names a function of nt.h; each
// function above logs itself under its row.
#define SIM_CHECK_CALL(name, failure) \
  static_assert(sizeof(&nt::name) != 0, #name " is not a function of nt.h");
// SIM_PLATFORM_CALLS expands SIM_CHECK_CALL once for each row. Taking the address of nt::name
// fails to compile unless such a function exists.
SIM_PLATFORM_CALLS(SIM_CHECK_CALL)
#undef SIM_CHECK_CALL
