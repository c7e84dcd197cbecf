// Watching an agent run for tests: the agent started by hand and its flag
// file looked at every millisecond until it is gone or the agent has ended,
// so a test can see the record at the moment the flag file went. A host that
// only needs the outcome uses RunJob, which blocks on the process instead.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "host/job_run.h"

namespace ntagent::host::testing {

// What a watching host saw of one agent run.
struct JobOutcome {
  bool agentStarted = false;
  DWORD startError = 0;
  DWORD agentExitCode = 0;
  bool flagDeleted = false;
  // The record as it was when the flag file was first seen gone, and once
  // the agent had ended.
  bool snapshotTaken = false;
  std::string recordAtFlagGone;
  std::string recordAtEnd;
  bool recordReadable = false;
  JobRecord record{};  // from recordAtEnd when it holds a whole record
};

// Starts the agent and watches the flag file. `flagPath` may be empty
// (nothing to watch); `onStarted` is called with the process handle before
// the wait.
JobOutcome WatchAgent(const AgentLaunch& launch, const std::string& flagPath,
                      const std::function<void(HANDLE)>& onStarted = nullptr);

// The observation Classify takes.
Observation Observe(const JobOutcome& outcome);

}  // namespace ntagent::host::testing
