#include "agent/code_page.h"

#include "agent/run.h"
#include "job/job_record.h"
#include "launch/inheritance.h"
#include "platform/nt.h"
#include "rt/console.h"

namespace {

// The agent that reads its texts in the system's code page, of this width.
constexpr const char* kAnsiAgent = nt::kProcessBits == 64 ? "ntagent64.exe" : "ntagent.exe";

}  // namespace

void RequireUtf8CodePage() {
  const nt::u32 codePage = nt::GetACP();
  if (codePage == nt::kCodePageUtf8) return;
  // Standard error as every other message takes it; nothing else is set up.
  FillHandleSlots();
  rt::InitConsole();
  rt::PrintError("Korvane Agent error #%d : Windows runs this agent in code page %u, not UTF-8.\n",
                 static_cast<int>(AGENT_ERR_CODE_PAGE), static_cast<unsigned>(codePage));
  rt::PrintError("The UTF-8 agent needs Windows 10 version 1903 or later; use %s here.\n",
                 kAnsiAgent);
  rt::ExitAgentProcess(AGENT_ERR_CODE_PAGE);
}

void ProcessEntryUtf8() {
  RequireUtf8CodePage();
  ProcessEntry();
}
