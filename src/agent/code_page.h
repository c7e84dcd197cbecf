// The UTF-8 agent's own start: its manifest asks Windows for the UTF-8 code
// page, in which every ...A call then reads the record's texts. A Windows
// that does not know the setting (before Windows 10 version 1903) runs it in
// the ANSI code page instead and would misread every text that is not ASCII,
// so the agent ends before it touches the record or the flag file.
#pragma once

// Returns when the process's code page is UTF-8. Otherwise says so on
// standard error and ends the process with AGENT_ERR_CODE_PAGE, having
// touched neither the record nor the flag file, and waiting for no key.
void RequireUtf8CodePage();

// The UTF-8 agent's process: RequireUtf8CodePage, then ProcessEntry.
[[noreturn]] void ProcessEntryUtf8();
