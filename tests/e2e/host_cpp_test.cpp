// examples/host.cpp, the minimal host the release ships: arguments reach a
// program and a batch file intact, an argument cmd cannot take is refused,
// and each outcome gives its line and exit code.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Runs the example host program itself, not the agent, and checks what it prints and the code it
// ends with; each test passes the agent to use through --agent among the host's words.
class HostCppTest : public JobTest {
 protected:
  // One run of the host: its exit code and the whole text it wrote to standard output and error,
  // read back from the fixture's console files.
  struct Ran {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
  };

  Ran RunHost(const std::vector<std::string>& words) {
    // host.exe is taken from the probe's folder: everything up to and including the last slash or
    // backslash, so "C:\t\probe.exe" gives "C:\t\".
    const std::string dir = Paths().probe.substr(0, Paths().probe.find_last_of("\\/") + 1);
    // The console files are inheritable so the host can write to them, and CREATE_ALWAYS empties
    // them, so a second run in one test reads only its own output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(stdout_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(stderr_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    host::AgentLaunch launch;
    launch.agentPath = dir + "host.exe";
    launch.useRawArguments = true;
    // The words are joined into one command line here and passed raw, so this quoting is what the
    // host has to take apart.
    launch.rawArguments = host::JoinArguments(words);
    launch.stdKind = host::StdKind::kHandle;
    launch.stdInput = GetStdHandle(STD_INPUT_HANDLE);
    launch.stdOutput = out;
    launch.stdError = err;
    launch.useEnvironment = true;
    launch.environment = AgentEnvironment({}, false);
    // Relative names such as args.bat and pwn.txt resolve in the job folder.
    launch.currentDirectory = folder_;
    const host::testing::JobOutcome outcome = host::testing::WatchAgent(launch, std::string());
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(outcome.agentStarted) << "cannot start " << launch.agentPath;
    return Ran{outcome.agentExitCode, ReadFile(stdout_), ReadFile(stderr_)};
  }
};

TEST_F(HostCppTest, ArgumentsReachTheProgramIntact) {
  // Each argument is one that quoting can break: a space, an embedded quote, a trailing backslash,
  // an empty string, & and %.
  const std::vector<std::string> args = {"two words", "quo\"te", "trail\\", "", "a&b", "100%"};
  std::vector<std::string> words = {"--agent", Paths().agent, Paths().probe};
  words.insert(words.end(), args.begin(), args.end());
  // The probe ends with 9, so seeing 9 as the host's exit code shows it passed through the agent
  // and the host.
  probeExit_ = "9";
  const Ran ran = RunHost(words);
  EXPECT_EQ(ran.exitCode, 9U) << ran.err;
  EXPECT_EQ(ran.out, "ran: exit code 9\r\n");
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  ASSERT_EQ(probes.size(), 1U);
  // args[i] is compared with argv(i+1), since argv0 is the program's own name.
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(probes[0].Get("argv" + std::to_string(i + 1)), args[i]) << i;
  }
}

TEST_F(HostCppTest, BatchFilesGetCmdsRuleAndNothingElseRuns) {
  ASSERT_TRUE(host::WriteWholeFile(folder_ + "args.bat",
                                   "@echo off\r\n:next\r\nif [%1]==[] goto :eof\r\n"
                                   "echo [\"%~1\"]\r\nshift\r\ngoto next\r\n"));
  // The & has to reach the batch file quoted: echo prints it whole, and no pwn.txt is made.
  Ran ran = RunHost({"--agent", Paths().agent, "args", "x&echo INJECTED>pwn.txt", "dir\\"});
  EXPECT_EQ(ran.exitCode, 0U) << ran.err;
  EXPECT_EQ(ran.out, "[\"x&echo INJECTED>pwn.txt\"]\r\n[\"dir\\\"]\r\nran: exit code 0\r\n");
  EXPECT_FALSE(host::PathExists(folder_ + "pwn.txt"));
  // The host refuses %PATH% before anything runs: exit 125, nothing on stdout, and stderr names it
  // as argument 2.
  ran = RunHost({"--agent", Paths().agent, "args.bat", "ok", "%PATH%"});
  EXPECT_EQ(ran.exitCode, 125U);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("host: argument 2, \"%PATH%\""), std::string::npos) << ran.err;
}

TEST_F(HostCppTest, OutcomesGiveTheirLineAndExitCode) {
  const struct {
    std::vector<std::string> words;
    DWORD exitCode;
    const char* lineStart;
  } cases[] = {
      {{"--agent", Paths().agent, "ntagent-e2e-no-such-program"},
       127,
       "launch failed: program not found"},
      {{"--agent", Paths().agent, Paths().badformat}, 126, "launch failed: not an executable"},
      {{"--agent", Paths().probe, Paths().probe}, 125, "agent failed: no outcome in the record"},
      {{"--agent", "C:\\ntagent-e2e-no-agent.exe", Paths().probe},
       125,
       "agent failed: could not start"},
  };
  for (const auto& c : cases) {
    const Ran ran = RunHost(c.words);
    EXPECT_EQ(ran.exitCode, c.exitCode) << c.lineStart << ": " << ran.out << ran.err;
    // rfind from position 0 checks that the output begins with the expected line.
    EXPECT_EQ(ran.out.rfind(c.lineStart, 0), 0U) << ran.out;
  }
}

}  // namespace
}  // namespace e2e
