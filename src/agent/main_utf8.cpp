#include "agent/code_page.h"
#include "rt/compiler.h"

// The UTF-8 agent's entry: as the ANSI agent's (main.cpp), after a look at
// the code page Windows gave it.
extern "C" NTAGENT_ENTRY_POINT void AgentStartup() {
  ProcessEntryUtf8();
}
