// The standard handles a test gives the program it starts: the NUL device, a
// file, or a pipe this side writes or drains, each inheritable, and this
// side's part of it kept to be closed and read back after the run.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "host/handle.h"
#include "tests/support/pipe_drain.h"

namespace ntagent::support {

// Makes `handle` inheritable; returns it.
HANDLE Inheritable(HANDLE handle);
// The NUL device, open for reading and writing, inheritable.
HANDLE OpenInheritableNul();
// `path` made anew for writing, inheritable.
HANDLE CreateInheritableOutput(const std::string& path);
// `path` opened for reading, inheritable.
HANDLE OpenInheritableInput(const std::string& path);

// One standard handle of a child.
class StdSlot {
 public:
  // The child gets `handle` as it is (nullptr, INVALID_HANDLE_VALUE, or one
  // the caller keeps); nothing of it is this side's.
  static StdSlot Given(HANDLE handle);
  static StdSlot Nul();
  // Output into the file at `path`, made anew; Collect reads it back.
  static StdSlot OutputFile(const std::string& path);
  // Output into a pipe drained while the child runs; Collect returns it.
  static StdSlot OutputPipe();
  // Input from the file at `path`, written with `text` first.
  static StdSlot InputFile(const std::string& path, const std::string& text);
  // Input from a pipe of `size` bytes (0: the system's default) holding
  // `text`; its write end stays open for this side when `keepWriter`.
  static StdSlot InputPipe(const std::string& text, DWORD size, bool keepWriter);

  // The handle the child gets.
  HANDLE Child() const { return child_; }
  // The write end of an input pipe kept open; nullptr when none.
  HANDLE Writer() const { return writer_.Get(); }
  void CloseWriter() { writer_.Reset(); }
  // Closes this side's handles (the pipe's write end included).
  void Close();
  // Closes this side's handles, then the bytes an output received: the
  // drained pipe, or the file read back.
  std::string Collect();

 private:
  HANDLE child_ = nullptr;
  host::OwnedHandle mine_;    // this side's copy of what the child gets
  host::OwnedHandle writer_;  // an input pipe's write end, kept
  std::string path_;          // an output file
  std::unique_ptr<PipeDrain> drain_;
};

}  // namespace ntagent::support
