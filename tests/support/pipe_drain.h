// Reads a pipe to its end on a thread of its own, so a writer that fills the
// pipe never blocks while the test waits for it.
#pragma once

#include <windows.h>

#include <string>

namespace ntagent::support {

class PipeDrain {
 public:
  // Takes `reader`, the pipe's read end, and closes it once drained.
  explicit PipeDrain(HANDLE reader);
  ~PipeDrain();
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;
  // Waits for the pipe's end (every write end closed) and returns its bytes.
  std::string Join();

 private:
  static DWORD WINAPI Main(void* self);
  HANDLE reader_;
  HANDLE thread_ = nullptr;
  std::string text_;
};

}  // namespace ntagent::support
