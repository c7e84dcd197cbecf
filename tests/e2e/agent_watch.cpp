/*
 * Runs one agent and watches its flag file. The agent is started and its process handle is passed
 * to the caller's hook. The flag file is then polled between 1 ms waits on the process, and the
 * record is read once, the first time the file is seen gone. After that, or when there is no flag
 * path, the wait has no limit. FinishOutcome then gathers the exit code and the final record.
 * Observe copies the fields a classifier needs, leaving the record out when it could not be read.
 */
#include "agent_watch.h"

#include "host/files.h"

namespace ntagent::host::testing {

namespace {

// Fills `outcome` once the agent `process` has ended: its exit code, whether
// the flag file is gone, and the record as the agent left it (read after the
// flag file was looked at).
void FinishOutcome(HANDLE process, const std::string& recordPath, const std::string& flagPath,
                   JobOutcome* outcome) {
  GetExitCodeProcess(process, &outcome->agentExitCode);
  outcome->flagDeleted = !flagPath.empty() && !PathExists(flagPath);
  // The flag file may go between the last poll and the agent's end, so the snapshot is taken here
  // if the loop never took it.
  if (outcome->flagDeleted && !outcome->snapshotTaken) {
    ReadWholeFile(recordPath, &outcome->recordAtFlagGone);
    outcome->snapshotTaken = true;
  }
  outcome->recordReadable = ReadWholeFile(recordPath, &outcome->recordAtEnd);
  RecordFromBytes(outcome->recordAtEnd, &outcome->record);
}

}  // namespace

JobOutcome WatchAgent(const AgentLaunch& launch, const std::string& flagPath,
                      const std::function<void(HANDLE)>& onStarted) {
  JobOutcome outcome;
  PROCESS_INFORMATION process;
  outcome.agentStarted = StartAgent(launch, &process, &outcome.startError);
  if (!outcome.agentStarted) return outcome;
  CloseHandle(process.hThread);
  if (onStarted) onStarted(process.hProcess);
  const bool watch = !flagPath.empty();
  for (;;) {
    if (watch && !outcome.snapshotTaken && !PathExists(flagPath)) {
      ReadWholeFile(launch.recordPath, &outcome.recordAtFlagGone);
      outcome.snapshotTaken = true;
    }
    const DWORD wait =
        WaitForSingleObject(process.hProcess, watch && !outcome.snapshotTaken ? 1 : INFINITE);
    if (wait != WAIT_TIMEOUT) break;
  }
  FinishOutcome(process.hProcess, launch.recordPath, watch ? flagPath : std::string(), &outcome);
  CloseHandle(process.hProcess);
  return outcome;
}

Observation Observe(const JobOutcome& outcome) {
  Observation seen;
  seen.agentStarted = outcome.agentStarted;
  seen.startError = outcome.startError;
  seen.agentExitCode = outcome.agentExitCode;
  seen.flagDeleted = outcome.flagDeleted;
  if (outcome.recordReadable) seen.record = outcome.recordAtEnd;
  return seen;
}

}  // namespace ntagent::host::testing
