// Ending the agent on a failure.
#pragma once

#include <cstdint>

// Ends the agent with `code` as exit code: explains it in debug mode, goes
// back to the agent's own directory, stores the outcome in the record when
// the code calls for it and deletes the flag file. A store or deletion that
// fails here is not reported: the exit code is the one thing left to say.
[[noreturn]] void TerminateAgent(std::uint16_t code, std::uint16_t detail);
