#include "agent/run.h"
#include "rt/compiler.h"

// The process starts here without the C runtime's start-up: the agent splits
// its own command line and copies its own environment, so the runtime's
// copies would be work the job does not need. Link with this as the entry
// point (MinGW: -nostartfiles -Wl,--entry=_AgentStartup; MSVC: /ENTRY:AgentStartup).
extern "C" NTAGENT_ENTRY_POINT void AgentStartup() {
  ProcessEntry();
}
