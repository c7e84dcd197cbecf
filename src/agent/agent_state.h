// The agent's process-wide state.
#pragma once

#include <cstdint>

#include "job/job_record.h"

struct AgentState {
  // The name the banner shows, with room to spare.
  // NOLINTNEXTLINE(readability-magic-numbers)
  char name[12];
  const char* recordPath;  // the first argument; nullptr until it is known
  const char* flagPath;    // the record's szFlagFile; nullptr until registered
  // The agent's own directory while it runs in the job's: relative record and
  // flag paths name files there.
  const char* savedDir;
};

extern AgentState g_agentState;
extern JobRecord g_jobRecord;
extern std::int32_t g_debugFlag;

// Restores the start-up values of the state above.
void ResetAgentState();
