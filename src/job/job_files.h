// The record file and the flag file. Each operation reports whether it
// succeeded and, when it did not, leaves the error number set; what a failure
// means for the job is the caller's to decide.
#pragma once

#include "job/job_record.h"

// Reads one whole record from the file at `path`. False when the file cannot
// be opened or read (error number set), or holds less than a record (error
// number left as it was).
bool LoadJobRecord(const char* path, JobRecord* record);
// Writes `record` at the start of the file at `path` and ends the file after
// it. Sets the error number to 0 first, so it is 0 after a success.
bool StoreJobRecord(const char* path, const JobRecord& record);
// True when at least one directory entry matches `path`.
bool FlagFileExists(const char* path);
// Deletes the flag file at `path`.
bool DeleteFlagFile(const char* path);
