// A job record as a host writes it, field by field, and its bytes: the one
// record builder of the native tests and the simulated bench. Only the
// record layout (job/job_record.h), so any test program can build with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "job/job_record.h"

namespace agent_scenario {

inline constexpr const char* kRecordPath = "C:\\JOBS\\job.rec";
inline constexpr const char* kFlagPath = "C:\\JOBS\\job.flg";

struct JobFields {
  std::string sig = "!WDX";
  std::string ver = "1.0";
  std::string flagFile = kFlagPath;
  std::string execProg = "prog";
  std::string args;
  std::string workDir;
  std::int32_t useShell = 0;
  std::int32_t errorCode = 0x1234;
  std::int32_t exitCode = 0x55;
};

// The record's 1058 bytes. A text as long as its field or longer fills the
// field without a terminator; the rest of a field is zeros.
inline std::string RecordBytes(const JobFields& job) {
  JobRecord record;
  std::memset(&record, 0, sizeof record);
  auto put = [](char* field, std::size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
  };
  put(record.szSig, sizeof record.szSig, job.sig);
  put(record.szVer, sizeof record.szVer, job.ver);
  put(record.szFlagFile, sizeof record.szFlagFile, job.flagFile);
  put(record.szExecProg, sizeof record.szExecProg, job.execProg);
  put(record.szArgs, sizeof record.szArgs, job.args);
  put(record.szWorkDir, sizeof record.szWorkDir, job.workDir);
  record.bUseShell = job.useShell;
  record.lErrorCode = job.errorCode;
  record.lExitCode = job.exitCode;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace agent_scenario
