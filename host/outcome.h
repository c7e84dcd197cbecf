// What became of a job: what the host saw (the agent's exit code, the record
// and the flag file) turned into one value, and the words for it apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "job/job_record.h"

namespace ntagent::host {

// What the host observed once the agent had ended (or was ended).
struct Observation {
  bool agentStarted = false;
  std::uint32_t startError = 0;  // the system's error when it did not start
  std::uint32_t agentExitCode = 0;
  bool flagDeleted = false;  // the flag file was gone when the agent had ended
  std::string record;        // the record file's bytes as the agent left them
  bool timedOut = false;     // the host ended the job at its time limit
  bool interrupted = false;  // the host ended the job on Ctrl-C or Ctrl-Break
};

// The exit codes a command-line host ends with when the program did not run
// to its end (see Outcome::hostExitCode).
inline constexpr std::uint32_t kHostExitTimedOut = 124;
inline constexpr std::uint32_t kHostExitAgentFailed = 125;
inline constexpr std::uint32_t kHostExitCannotRun = 126;
inline constexpr std::uint32_t kHostExitNotFound = 127;
inline constexpr std::uint32_t kHostExitInterrupted = 0xC000013AU;

enum class OutcomeKind {
  kRan,           // the program ran; programExitCode is its exit code
  kLaunchFailed,  // the agent did not start the program; launchDetail says why
  kAgentFailed,   // the agent failed, could not be started, or left no outcome
  kTimedOut,      // the host ended the job at its time limit
  kInterrupted,   // the host ended the job on Ctrl-C or Ctrl-Break
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kAgentFailed;
  // The record holds no outcome: it still says AGENT_STARTED (the host's
  // preset or the agent's mark; the program may have run), or it is short
  // or unreadable. A record no agent touched is lost, never a success.
  bool lost = true;
  bool agentStarted = false;
  std::uint32_t startError = 0;
  std::uint32_t agentExitCode = 0;
  bool recordWhole = false;           // status and programExitCode were read
  std::uint32_t status = 0;           // lErrorCode
  std::uint32_t programExitCode = 0;  // lExitCode; meaningful for kRan
  std::uint16_t launchDetail = 0;     // high word of the status for kLaunchFailed
  bool flagDeleted = false;
  // The exit code a command-line host ends with: the program's when it ran;
  // 127 not found, 126 found but not started, 125 the agent failed, 124
  // timed out, 0xC000013A interrupted.
  std::uint32_t hostExitCode = kHostExitAgentFailed;
};

Outcome Classify(const Observation& seen);

// The kind as one word or two: "ran", "launch failed", "agent failed",
// "timed out", "interrupted".
const char* KindName(OutcomeKind kind);

// The name of an exception or failure status a crashed program ends with
// (0xC0000005 "access violation", ...); null for codes it does not know.
const char* StatusName(std::uint32_t code);

// What the line can name besides the outcome itself.
struct OutcomeContext {
  std::string agentPath;       // the agent that was (to be) started
  std::string workDir;         // the job's working directory; empty for none
  std::string startErrorText;  // the system's words for startError
  std::string limitText;       // the time limit in seconds, for kTimedOut
};

// One line for people, e.g. "ran: exit code 3" or "launch failed: program
// not found (status 0x01010001); check the name, ...".
std::string Describe(const Outcome& outcome, const OutcomeContext& context);

// The agent writes a banner of four lines on the job's standard error when
// it starts ("Korvane NT Agent", "Version 1.0", a line of credits, an empty
// line; each ended by CR LF), before the program runs. The length of that
// banner at the start of `error`, the job's standard error as captured; 0
// when it does not begin with a whole one.
std::size_t AgentBannerLength(const std::string& error);

}  // namespace ntagent::host
