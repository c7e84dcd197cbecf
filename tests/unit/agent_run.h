// Whole runs of the agent against the simulated NT: a fresh machine with one
// job, and the agent run to its exit (the scenario library's runner).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "job/job_record.h"
#include "scenario/scenario.h"
#include "sim.h"

namespace agent_test {

inline constexpr const char* kJobDir = "C:\\JOBS";
using agent_scenario::kFlagPath;
using agent_scenario::kRecordPath;
inline constexpr const char* kAgentDir = "C:\\AGENT";

// A job as a host writes it, and its record's bytes.
using Job = agent_scenario::JobFields;
using agent_scenario::RecordBytes;

// The record file as it now stands, read as a JobRecord (nullopt when the
// file is missing or not exactly one record long).
inline std::optional<JobRecord> StoredRecord() {
  std::optional<std::string> bytes = sim::ReadFile(kRecordPath);
  if (!bytes || bytes->size() != sizeof(JobRecord)) return std::nullopt;
  JobRecord record;
  std::memcpy(&record, bytes->data(), sizeof record);
  return record;
}

// Runs the agent process of `flavour` to its end; returns its exit code.
inline nt::u32 RunAgentProcess(agent_scenario::Flavour flavour = agent_scenario::Flavour::kAnsi) {
  const agent_scenario::AgentEnd end = agent_scenario::RunAgentToEnd(flavour);
  if (end.ending == agent_scenario::Ending::kExit) return end.exitCode;
  ADD_FAILURE() << agent_scenario::Unended(end);
  return 0xDEADBEEF;
}

// A fresh machine with the agent in C:\AGENT, the job folder, the record and
// the flag file, a program C:\AGENT\prog.exe and the command line
// "ntagent.exe C:\JOBS\job.rec" (plus `extraArgs`).
class AgentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::AddDir(kAgentDir);
    sim::AddDir(kJobDir);
    sim::SetCurrentDir(kAgentDir);
    sim::SetEnvironment({"PATH=C:\\BIN", "COMSPEC=C:\\WINDOWS\\cmd.exe"});
    sim::AddDir("C:\\BIN");
    sim::AddDir("C:\\WINDOWS");
    sim::AddProgram("C:\\WINDOWS\\cmd.exe", 0);
    sim::SetCommandLine(std::string("ntagent.exe ") + kRecordPath);
  }

  void WriteJob(const Job& job) { sim::AddFile(kRecordPath, RecordBytes(job)); }
  void CreateFlag() { sim::AddFile(kFlagPath, ""); }

  // Writes the job and the flag file and runs the agent.
  nt::u32 RunJob(const Job& job, const std::string& extraArgs = "") {
    WriteJob(job);
    CreateFlag();
    if (!extraArgs.empty())
      sim::SetCommandLine(std::string("ntagent.exe ") + kRecordPath + " " + extraArgs);
    return RunAgentProcess();
  }
};

}  // namespace agent_test
