/*
 * Builds the standard handles a child process inherits. Each StdSlot keeps the inherited handle in
 * child_ and the parent's owned one in mine_, plus an optional pipe writer, output path or
 * PipeDrain. Collect closes the parent's ends first and then returns the drained or written
 * output.
 */
#include "tests/support/std_handles.h"

#include "host/files.h"

namespace ntagent::support {

HANDLE Inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

HANDLE OpenInheritableNul() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE CreateInheritableOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenInheritableInput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

StdSlot StdSlot::Given(HANDLE handle) {
  StdSlot slot;
  slot.child_ = handle;
  return slot;
}

StdSlot StdSlot::Nul() {
  StdSlot slot;
  slot.child_ = OpenInheritableNul();
  slot.mine_.Reset(slot.child_);
  return slot;
}

StdSlot StdSlot::OutputFile(const std::string& path) {
  StdSlot slot;
  slot.child_ = CreateInheritableOutput(path);
  slot.mine_.Reset(slot.child_);
  slot.path_ = path;
  return slot;
}

StdSlot StdSlot::OutputPipe() {
  StdSlot slot;
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  // The pipe is created non-inheritable and only the write end is made inheritable, so the child
  // never holds the reader that the drain thread reads.
  CreatePipe(&reader, &writer, nullptr, 0);
  slot.child_ = Inheritable(writer);
  // The drain reaches the pipe's end only after Close releases this copy and the child has exited
  // or closed its own copy.
  slot.mine_.Reset(writer);
  slot.drain_ = std::make_unique<PipeDrain>(reader);
  return slot;
}

StdSlot StdSlot::InputFile(const std::string& path, const std::string& text) {
  host::WriteWholeFile(path, text);
  StdSlot slot;
  slot.child_ = OpenInheritableInput(path);
  slot.mine_.Reset(slot.child_);
  return slot;
}

StdSlot StdSlot::InputPipe(const std::string& text, DWORD size, bool keepWriter) {
  StdSlot slot;
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  // size sets the pipe's buffer; with no reader yet, a text larger than that would block the
  // WriteFile below.
  CreatePipe(&reader, &writer, nullptr, size);
  slot.child_ = Inheritable(reader);
  slot.mine_.Reset(reader);
  slot.writer_.Reset(writer);
  if (!text.empty()) {
    DWORD written = 0;
    WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // Dropping the writer lets the child see end of input after the text, while keepWriter leaves
  // the pipe open.
  if (!keepWriter) slot.writer_.Reset();
  return slot;
}

void StdSlot::Close() {
  writer_.Reset();
  mine_.Reset();
}

std::string StdSlot::Collect() {
  Close();
  if (drain_) return drain_->Join();
  std::string bytes;
  // Slots with neither a drain nor a path, such as Nul, Given and the input slots, return an empty
  // string.
  if (!path_.empty()) host::ReadWholeFile(path_, &bytes);
  return bytes;
}

}  // namespace ntagent::support
