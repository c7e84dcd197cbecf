/*
 * Maps the error number a failed launch left to its launch detail code; any number but the four
 * handled gives LAUNCH_ERR_OTHER.
 */
#include "launch/launch_error.h"

#include "job/job_record.h"
#include "rt/error_number.h"

std::uint16_t ClassifyLaunchError(int errorNumber) {
  switch (errorNumber) {
    case rt::kErrNoEntry:
      return LAUNCH_ERR_NOT_FOUND;
    case rt::kErrNoMemory:
      return LAUNCH_ERR_NO_MEMORY;
    case rt::kErrTooBig:
      return LAUNCH_ERR_TOO_LONG;
    case rt::kErrExecFormat:
      return LAUNCH_ERR_BAD_FORMAT;
    default:
      return LAUNCH_ERR_OTHER;
  }
}
