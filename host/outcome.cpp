/*
 * Turns what the host saw of a job into an Outcome, and an Outcome into one line for people.
 * Classify copies the observation and reads the status and the program's exit code from the
 * record. It then picks the kind in a fixed order: time limit, interrupt, no outcome, success,
 * launch failure. Any other case keeps the default kAgentFailed and host exit 125. Describe works
 * only from the fields Classify filled, taking its words from small tables for launch details,
 * agent codes and crash statuses. AgentBannerLength stands apart: it measures the agent's banner
 * at the head of captured standard error.
 */
#include "host/outcome.h"

#include <cstdio>

#include "host/record.h"

namespace ntagent::host {

namespace {

// The launch status holds the agent's code in its low word, the launch
// detail in its high word.
constexpr std::uint32_t kStatusCodeMask = 0xFFFFU;
// Codes from here up have the error severity: exceptions and failure statuses.
constexpr std::uint32_t kFirstErrorStatus = 0xC0000000U;

// The exception and failure statuses a crashed program commonly ends with.
struct StatusRow {
  std::uint32_t code;
  const char* name;
};
// StatusName scans these rows in order and returns the first exact match; a code not listed gives
// null, and WithName then prints the hex alone.
constexpr StatusRow kStatusNames[] = {
    {0xC0000005U, "access violation"},
    {0xC0000008U, "invalid handle"},
    {0xC0000017U, "no memory"},
    {0xC000001DU, "illegal instruction"},
    {0xC0000025U, "noncontinuable exception"},
    {0xC000008CU, "array bounds exceeded"},
    {0xC000008EU, "float divide by zero"},
    {0xC0000094U, "integer divide by zero"},
    {0xC0000095U, "integer overflow"},
    {0xC0000096U, "privileged instruction"},
    {0xC00000FDU, "stack overflow"},
    {0xC0000135U, "DLL not found"},
    {0xC0000139U, "entry point not found"},
    {0xC000013AU, "Ctrl-C exit"},
    {0xC0000142U, "DLL initialisation failed"},
    {0xC0000374U, "heap corruption"},
    {0xC0000409U, "stack buffer overrun"},
    {0xC0000420U, "assertion failure"},
};

// Sixteen bytes hold "0x", eight digits and the terminator; %08lX pads, so 5 becomes "0x00000005",
// and the cast matches the %lX width.
std::string Hex32(std::uint32_t value) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// What failed, and what the host should look at.
struct Words {
  const char* what;
  const char* check;
};

// The detail is the status's high word. A detail not listed gets a generic pair instead of an
// empty one, so Describe always has words to print.
Words LaunchDetailWords(std::uint16_t detail) {
  switch (detail) {
    case LAUNCH_ERR_NOT_FOUND:
      return {"program not found", "check the name, --dir (the search starts there) and PATH"};
    case LAUNCH_ERR_NO_MEMORY:
      return {"not enough memory to start it", "check the system's free memory"};
    case LAUNCH_ERR_TOO_LONG:
      return {"argument text too long",
              "shorten the arguments (at most 127 characters through the shell)"};
    case LAUNCH_ERR_BAD_FORMAT:
      return {"not an executable the system can run", "check that the file is a program"};
    case LAUNCH_ERR_OTHER:
      return {"could not be started", "check the file's permissions"};
    default:
      return {"unknown launch detail", "check that the agent matches this host"};
  }
}

// The default also covers AGENT_OK and crash statuses. Describe replaces `what` for AGENT_OK with
// a lost record, but keeps this default `check`.
Words AgentCodeWords(std::uint32_t code) {
  switch (code) {
    case AGENT_ERR_VERSION:
      return {"version mismatch or no record path",
              "check that --agent names an agent for version 1.0 records"};
    case AGENT_ERR_RECORD_IO:
      return {"record file could not be read or written",
              "check that the temporary folder is writable and nothing else holds the record"};
    case AGENT_ERR_FLAG_DELETE:
      return {"flag file could not be deleted", "check that nothing else holds the flag file open"};
    case AGENT_ERR_FLAG_MISSING:
      return {"flag file missing", "check that nothing removed the flag file before the agent ran"};
    case AGENT_ERR_WORKDIR:
      return {"working directory could not be entered or left",
              "check that it exists and is a folder this user may enter"};
    case AGENT_ERR_SIGNATURE:
      return {"incorrect signature", "check that --agent names a job agent"};
    case AGENT_ERR_CODE_PAGE:
      return {"this Windows did not give the UTF-8 agent the UTF-8 code page",
              "use the ANSI agent, ntagent.exe, on Windows before 10 version 1903"};
    default:
      return {"unexpected exit code", "check that --agent names ntagent.exe"};
  }
}

// For a listed code this gives, for example, "0xC0000005, access violation"; for any other code,
// the hex alone.
std::string WithName(std::uint32_t code) {
  const char* name = StatusName(code);
  return Hex32(code) + (name != nullptr ? std::string(", ") + name : std::string());
}

}  // namespace

Outcome Classify(const Observation& seen) {
  Outcome out;
  out.agentStarted = seen.agentStarted;
  out.startError = seen.startError;
  out.agentExitCode = seen.agentExitCode;
  out.flagDeleted = seen.flagDeleted;
  // Zero-initialised so a failed parse leaves no fields read. The record is read only when the
  // agent started; otherwise recordWhole stays false and so does status.
  JobRecord record{};
  out.recordWhole = seen.agentStarted && RecordFromBytes(seen.record, &record);
  if (out.recordWhole) {
    out.status = static_cast<std::uint32_t>(record.lErrorCode);
    out.programExitCode = static_cast<std::uint32_t>(record.lExitCode);
  }
  // Set before the time-limit and interrupt returns, so those outcomes still report whether the
  // record held an outcome.
  out.lost = !out.recordWhole || out.status == AGENT_STARTED;
  // The time limit is checked first, so when both timedOut and interrupted are set, the kind is
  // kTimedOut.
  if (seen.timedOut) {
    out.kind = OutcomeKind::kTimedOut;
    out.hostExitCode = kHostExitTimedOut;
    return out;
  }
  if (seen.interrupted) {
    out.kind = OutcomeKind::kInterrupted;
    out.hostExitCode = kHostExitInterrupted;
    return out;
  }
  // Returns with the defaults: kind kAgentFailed, hostExitCode 125.
  if (!seen.agentStarted || out.lost) return out;  // agent failed, 125
  // The agent's exit code repeats the status: both must say the same.
  if (out.agentExitCode == AGENT_OK && out.status == AGENT_OK) {
    out.kind = OutcomeKind::kRan;
    out.hostExitCode = out.programExitCode;
    return out;
  }
  // The agent's exit code is the bare code, while the status carries it in its low word and the
  // detail in its high word. For status 0x01010001 the low word is 0x0001 and the detail 0x0101.
  // If the two codes disagree, the kind stays agent failed.
  if (out.agentExitCode == AGENT_ERR_LAUNCH && (out.status & kStatusCodeMask) == AGENT_ERR_LAUNCH) {
    out.kind = OutcomeKind::kLaunchFailed;
    out.launchDetail = static_cast<std::uint16_t>(out.status >> 16);
    out.hostExitCode =
        out.launchDetail == LAUNCH_ERR_NOT_FOUND ? kHostExitNotFound : kHostExitCannotRun;
  }
  return out;
}

const char* KindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kRan:
      return "ran";
    case OutcomeKind::kLaunchFailed:
      return "launch failed";
    case OutcomeKind::kAgentFailed:
      return "agent failed";
    case OutcomeKind::kTimedOut:
      return "timed out";
    case OutcomeKind::kInterrupted:
      return "interrupted";
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "agent failed";
}

const char* StatusName(std::uint32_t code) {
  for (const StatusRow& row : kStatusNames) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

std::string Describe(const Outcome& outcome, const OutcomeContext& context) {
  // Added to the ran, launch-failed and agent-failed lines, but never to the timeout or interrupt
  // lines.
  const std::string leftBehind =
      outcome.flagDeleted ? std::string() : std::string("; flag file left in place");
  switch (outcome.kind) {
    case OutcomeKind::kTimedOut:
      return "timed out after " + context.limitText +
             " s: the agent and everything it started were ended";
    case OutcomeKind::kInterrupted:
      return "interrupted: the agent and everything it started were ended";
    case OutcomeKind::kRan: {
      std::string line =
          "ran: exit code " + std::to_string(static_cast<std::int32_t>(outcome.programExitCode));
      // The exit code is printed as signed, so 0xC0000005 reads "-1073741819 (0xC0000005, access
      // violation)".
      if (outcome.programExitCode >= kFirstErrorStatus)
        line += " (" + WithName(outcome.programExitCode) + ")";
      return line + leftBehind;
    }
    case OutcomeKind::kLaunchFailed: {
      const Words words = LaunchDetailWords(outcome.launchDetail);
      return std::string("launch failed: ") + words.what + " (status " + Hex32(outcome.status) +
             ")" + leftBehind + "; " + words.check;
    }
    case OutcomeKind::kAgentFailed:
      break;
  }
  // An agent that never started has no record or exit code worth naming, so only the system's
  // error is given.
  if (!outcome.agentStarted) {
    const std::string agent = context.agentPath.empty() ? "the agent" : context.agentPath;
    const std::string words =
        context.startErrorText.empty() ? std::string("unknown error") : context.startErrorText;
    return "agent failed: could not start " + agent + ": " + words + " (error " +
           std::to_string(outcome.startError) + "); check --agent";
  }
  const std::uint32_t code = outcome.agentExitCode;
  Words words = AgentCodeWords(code);
  std::string what = words.what;
  if (code == AGENT_ERR_WORKDIR && !context.workDir.empty()) {
    what = "working directory " + context.workDir + " could not be entered or left";
  }
  // An agent that says it finished while the record says otherwise is no agent.
  if (code == AGENT_OK && outcome.lost) what = "no outcome in the record";
  // Exit codes in the error range are shown as hex with a name; smaller ones in decimal. The
  // status is added only when the record was read.
  std::string line = "agent failed: " + what + " (exit code " +
                     (code >= kFirstErrorStatus ? WithName(code) : std::to_string(code));
  if (outcome.recordWhole) line += ", status " + Hex32(outcome.status);
  return line + ")" + leftBehind + "; " + words.check;
}

// The head must match exactly. The credits line is then the text up to the next CR LF, with no CR
// or LF inside it, and it must be followed by an empty CR LF line. With credits "abc", the result
// is head.size() + 3 + 4. Input shorter than the head fails the first compare and gives 0.
std::size_t AgentBannerLength(const std::string& error) {
  const std::string head = std::string("Korvane NT Agent\r\nVersion ") + kJobVersion + "\r\n";
  if (error.compare(0, head.size(), head) != 0) return 0;
  const std::size_t creditsEnd = error.find("\r\n", head.size());
  if (creditsEnd == std::string::npos) return 0;
  if (error.find_first_of("\r\n", head.size()) != creditsEnd) return 0;
  if (error.compare(creditsEnd + 2, 2, "\r\n") != 0) return 0;
  return creditsEnd + 4;
}

}  // namespace ntagent::host
