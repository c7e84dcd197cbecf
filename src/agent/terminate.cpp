#include "agent/terminate.h"

#include "agent/agent_state.h"
#include "agent/debug.h"
#include "job/job_files.h"
#include "rt/console.h"
#include "rt/directory.h"

void TerminateAgent(std::uint16_t code, std::uint16_t detail) {
  if (g_debugFlag != 0) ExplainFailure(code, detail);
  // Relative record and flag paths name files in the agent's own directory,
  // so a termination in the job's directory goes back there first.
  if (g_agentState.savedDir != nullptr) {
    const char* savedDir = g_agentState.savedDir;
    g_agentState.savedDir = nullptr;
    (void)rt::ChangeDirectory(savedDir);
  }
  if (code == AGENT_ERR_VERSION || code == AGENT_ERR_LAUNCH) {
    g_jobRecord.lErrorCode = PackStatusWord(code, detail);
    g_jobRecord.lExitCode = 0;
    if (g_agentState.recordPath != nullptr)
      (void)StoreJobRecord(g_agentState.recordPath, g_jobRecord);
  }
  if (g_agentState.flagPath != nullptr) (void)DeleteFlagFile(g_agentState.flagPath);
  rt::ExitAgentProcess(code);
}
