// Where a failure to start the program becomes a protocol code.
#pragma once

#include <cstdint>

// The launch detail (LAUNCH_ERR_*) for the error number a failed launch, or a
// refused command, left.
std::uint16_t ClassifyLaunchError(int errorNumber);
