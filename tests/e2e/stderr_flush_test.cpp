// The agent's standard error on a pipe: what it has collected goes out when a
// prompt waits for its key and before the program starts. A host reading the
// pipe sees the prompt while the agent waits for it, and a log the program
// shares holds the agent's banner ahead of the program's own lines.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr DWORD kPromptWaitMs = 20000;
constexpr DWORD kExitWaitMs = 60000;

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  return block + '\0';
}

// A pipe whose write end a child inherits and whose read end stays here.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Pipe MakePipe(bool childReads) {
  Pipe pipe;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  EXPECT_TRUE(CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) << "error " << GetLastError();
  SetHandleInformation(childReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Reads what `log` holds until `text` has come or `waitMs` has passed; false
// then. Never blocks in a read, so a missing text ends in a failure, not a
// hang.
bool ReadUntil(HANDLE log, const std::string& text, DWORD waitMs, std::string* got) {
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  while (got->find(text) == std::string::npos) {
    DWORD available = 0;
    if (!PeekNamedPipe(log, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      if (GetTickCount64() > deadline) return false;
      Sleep(10);
      continue;
    }
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(log, buffer, available < sizeof buffer ? available : sizeof buffer, &read,
                  nullptr)) {
      return false;
    }
    got->append(buffer, read);
  }
  return true;
}

std::string ReadToEnd(HANDLE log) {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(log, buffer, sizeof buffer, &read, nullptr) && read != 0)
    text.append(buffer, read);
  return text;
}

class PipeLogTest : public JobTest {
 protected:
  void TearDown() override {
    // A failed check may leave the agent waiting for its key.
    if (agent_ != nullptr && WaitForSingleObject(agent_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(agent_, 1);
      WaitForSingleObject(agent_, kExitWaitMs);
    }
    for (HANDLE handle : {agent_, input_.write, log_.read}) {
      if (handle != nullptr) CloseHandle(handle);
    }
    JobTest::TearDown();
  }

  // Starts the agent on the job with standard error the log pipe, standard
  // output too when `sharedLog`, and standard input a pipe this test writes.
  void Start(bool sharedLog, const std::vector<std::string>& environment = {}) {
    log_ = MakePipe(false);
    input_ = MakePipe(true);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_.read;
    startup.hStdOutput = sharedLog ? log_.write : nul;
    startup.hStdError = log_.write;
    std::string commandLine = "\"" + Paths().agent + "\" \"" + record_ + "\"";
    std::string block = EnvironmentBlock(AgentEnvironment(environment, false));
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    const BOOL started = CreateProcessA(Paths().agent.c_str(), &commandLine[0], nullptr, nullptr,
                                        TRUE, 0, &block[0], nullptr, &startup, &process);
    const DWORD error = GetLastError();
    // Only the agent holds these ends now: the log ends when it does.
    CloseHandle(nul);
    CloseHandle(log_.write);
    CloseHandle(input_.read);
    log_.write = nullptr;
    input_.read = nullptr;
    ASSERT_TRUE(started) << "cannot start " << Paths().agent << ": error " << error;
    CloseHandle(process.hThread);
    agent_ = process.hProcess;
  }

  void SendKey() {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(input_.write, "\n", 1, &written, nullptr));
    CloseHandle(input_.write);
    input_.write = nullptr;
  }

  // The agent's exit code once it has ended.
  DWORD WaitForAgent() {
    EXPECT_EQ(WaitForSingleObject(agent_, kExitWaitMs), WAIT_OBJECT_0) << "the agent did not end";
    DWORD code = 0;
    GetExitCodeProcess(agent_, &code);
    return code;
  }

  HANDLE agent_ = nullptr;
  Pipe log_;
  Pipe input_;
};

TEST_F(PipeLogTest, PromptIsReadableWhileTheAgentWaitsForItsKey) {
  JobRecord record = ProbeRecord();
  record.szSig[3] = 'Y';
  WriteJob(record);
  Start(false);
  const std::string prompt = "Press return to terminate...";
  std::string text;
  EXPECT_TRUE(ReadUntil(log_.read, prompt, kPromptWaitMs, &text))
      << "no prompt within " << kPromptWaitMs << " ms, read so far [" << text << "]";
  EXPECT_EQ(WaitForSingleObject(agent_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the agent ended before its key was sent";
  std::string rest;
  EXPECT_TRUE(SplitBanner(text, &rest)) << text;
  EXPECT_EQ(rest, "Korvane Agent error #517 : Incorrect Signature.\r\n" + prompt);
  SendKey();
  EXPECT_EQ(WaitForAgent(), 517U);
  EXPECT_EQ(ReadToEnd(log_.read), "\r\n");
}

TEST_F(PipeLogTest, BannerComesBeforeTheProgramsOutputInASharedLog) {
  WriteJob(ProbeRecord());
  Start(true, {"NTPROBE_LINE=written by the program"});
  SendKey();
  EXPECT_EQ(WaitForAgent(), 0U);
  const std::string text = ReadToEnd(log_.read);
  std::string rest;
  EXPECT_TRUE(SplitBanner(text, &rest))
      << "the log does not begin with the banner: [" << text << "]";
  EXPECT_EQ(rest, "written by the program\r\n");
}

}  // namespace
}  // namespace e2e
