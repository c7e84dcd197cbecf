// Shared pieces of the end-to-end tests: where the programs are, a fixture
// with a fresh job folder per test, running the real agent the way a host
// does, and reading back what the probe reported.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent_watch.h"
#include "host/command_text.h"
#include "host/record.h"
#include "host/windows_run.h"
#include "tests/support/probe_report.h"
#include "tests/support/wine_path.h"

namespace host = ntagent::host;

namespace e2e {

// Paths of the programs under test, as Windows paths. Set from the command
// line (--agent=, --probe=, --parent=, --badformat=); each defaults to the
// file of that name beside the test program.
struct Programs {
  std::string agent;
  std::string probe;
  std::string probe64;  // the same probe built as a 64-bit program
  std::string parent;
  std::string badformat;
  std::string wdxrun;
  std::string wideProbe;  // reads its start through the wide API (--wideprobe=)
  // A file naming the drive letter that the test set-up mapped to a folder
  // of its own (--second-drive-file=).
  std::string secondDriveFile;
};
const Programs& Paths();
// Reads the options above from argv and removes them; call after
// InitGoogleTest. A Unix path (/...) is taken as the Z: drive wine maps to /.
void InitPaths(int* argc, char** argv);

// The width of Windows the test runs on: 64 when this (32-bit) process runs
// under WoW64, else 32.
int WindowsWidth();
// The width the test run was set up for (NTAGENT_E2E_WIDTH), 0 when unset.
int ExpectedWidth();
// The width of the agent under test (--agent=), from its image's headers: 64
// for ntagent64.exe, else 32.
int AgentWidth();

using ntagent::support::WindowsPath;

// The banner's first two lines; the third, the credits, is free text.
inline constexpr const char* kBannerHead = "Korvane NT Agent\r\nVersion 1.0\r\n";
// Splits console text into the banner (head, credits line, blank line) and
// what follows; false when the text does not begin with a whole banner.
bool SplitBanner(const std::string& text, std::string* rest);

using ntagent::support::Describe;
using ntagent::support::ProbeReport;
using ntagent::support::ReadProbeReports;

// Bytes as lower-case hex, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// The ways a test feeds the agent's standard input.
enum class Input {
  kNul,         // the NUL device: at end at once
  kClosedPipe,  // a pipe holding `stdinText`, writer closed
  kHeldPipe,    // a pipe the test writes to while the agent runs
  kFile,        // a file holding `stdinText`
  kUnreadable,  // a file opened for writing only: every read fails
};

// Where the agent's standard error goes; either way it ends in stderrText.
enum class ErrorOutput {
  kFile,
  kPipe,  // drained by a reader thread while the agent runs
};

struct RunOptions {
  std::vector<std::string> extraArguments;  // after the record path
  bool useRawArguments = false;
  std::string rawArguments;
  Input input = Input::kNul;
  std::string stdinText;
  ErrorOutput errorOutput = ErrorOutput::kFile;
  // Standard output a pipe (drained while the agent runs) instead of a file;
  // either way it ends in stdoutText.
  bool outputPipe = false;
  // Variables set for the agent (and so for the probe) over this process's
  // environment: name=value. A name given with an empty value and no '='
  // removes the variable ("PATH" alone removes every case spelling of PATH).
  std::vector<std::string> environment;
  // Replace the environment outright by `environment` (plus what wine needs).
  bool exactEnvironment = false;
  std::string currentDirectory;
  std::vector<unsigned char> reserved2;
  // Start the agent through the parent fixture with these options first.
  bool throughParent = false;
  std::vector<std::string> parentOptions;
  // Watch the job folder for the order of changes while the agent runs.
  bool watchFolder = false;
  // Another agent than the one under test (a copy of it, say); empty: that one.
  std::string agent;
};

struct RunResult {
  host::testing::JobOutcome outcome;
  std::string stderrText;
  std::string stdoutText;
  std::vector<ProbeReport> probes;
  // Ordered changes seen in the job folder while the agent ran, each
  // "added:", "removed:" or "modified:" and the file name.
  std::vector<std::string> folderEvents;
};

// A fresh folder per test with the usual job file names.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record that runs the probe with `args`, its flag file this folder's.
  JobRecord ProbeRecord(const std::string& args = std::string()) const;
  // Writes the record file and, when asked, the flag file.
  void WriteJob(const JobRecord& record, bool withFlag = true);
  void WriteRecordBytes(const std::string& bytes);
  // Runs the agent on record_ and collects its outcome.
  RunResult Run(const RunOptions& options = RunOptions());
  // How Run starts the agent, with these standard handles.
  host::AgentLaunch Launch(const RunOptions& options, HANDLE input, HANDLE output,
                           HANDLE error) const;
  // Copies the probe to `path` (any name, e.g. x.com).
  void CopyProbe(const std::string& path) const;
  void MakeDir(const std::string& path) const;
  std::string ReadFile(const std::string& path) const;

  // What a program started by RunWideCommand gave: its exit code (when it started)
  // and what it wrote to stdout_ and stderr_.
  struct WideRun {
    bool started = false;
    std::uint32_t exitCode = 0;
    std::string out;
    std::string err;
  };
  // Starts `commandLine` as UTF-16 (CreateProcessW), as a shell that can type
  // any character does, with the environment block `environment`, the null
  // device as its input and stdout_ and stderr_ as its output; waits for it.
  WideRun RunWideCommand(std::wstring commandLine, std::string environment) const;

  // The environment the agent gets: this process's, with the probe told where
  // to report, and `extra` applied.
  std::vector<std::string> AgentEnvironment(const std::vector<std::string>& extra,
                                            bool exact) const;

  std::string folder_;  // with trailing '\'
  std::string record_;
  std::string flag_;
  std::string probeOut_;
  std::string stderr_;
  std::string stdout_;
  std::string probeExit_ = "0";  // NTPROBE_EXIT for the probe
  std::string probeEnv_;         // NTPROBE_ENV
  std::string probeFile_;        // NTPROBE_FILE
  // With Input::kHeldPipe, called once the agent has started, with the write
  // end of its standard input and its process; the write end is closed after.
  std::function<void(HANDLE input, HANDLE agentProcess)> onStarted_;
};

// Names a parameterised case by its `name` member.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& p) const {
    return p.param.name;
  }
};

// Whether this runs under wine rather than Windows.
bool UnderWine();
// Makes `link` a symbolic link to `target` (a folder when `directory`) and
// checks that it leads there; false when none could be made. Windows makes
// it itself, or a junction for a folder where links need a privilege.
// Wine's call says yes and makes nothing, so there a Unix link is made.
bool MakeLink(const std::string& link, const std::string& target, bool directory);
// Removes a link MakeLink made, as itself (under wine, through Unix).
void RemoveLink(const std::string& link);

// Field-by-field view of a record, for failure messages.
std::string DescribeRecord(const JobRecord& record);

// A program's output cut at its CR LF line ends, without them.
std::vector<std::string> Lines(const std::string& text);

// What the chatter fixture writes to (or echoes from) `stream` ("out", "err",
// "in") for a job marked `marker`: "MARKER.STREAM " repeated, cut to `bytes`.
std::string ChatterPattern(const std::string& marker, const char* stream, unsigned bytes);

}  // namespace e2e
