/*
 * Starts a reading thread at construction that appends the pipe's bytes to text_. Join, which the
 * destructor also runs, waits for that thread and closes both handles only once.
 */
#include "tests/support/pipe_drain.h"

namespace ntagent::support {

PipeDrain::PipeDrain(HANDLE reader) : reader_(reader) {
  thread_ = CreateThread(nullptr, 0, &PipeDrain::Main, this, 0, nullptr);
}

PipeDrain::~PipeDrain() {
  Join();
}

std::string PipeDrain::Join() {
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    CloseHandle(reader_);
  }
  return text_;
}

DWORD WINAPI PipeDrain::Main(void* self) {
  auto* drain = static_cast<PipeDrain*>(self);
  char buffer[4096];
  DWORD got = 0;
  // The loop ends when ReadFile fails, as it does once every write end is closed, or when a read
  // returns zero bytes.
  while (ReadFile(drain->reader_, buffer, sizeof buffer, &got, nullptr) != FALSE && got != 0) {
    drain->text_.append(buffer, got);
  }
  return 0;
}

}  // namespace ntagent::support
