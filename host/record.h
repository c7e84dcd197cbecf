// The job record a host writes and reads back, encoded from the one layout
// definition, job/job_record.h.
#pragma once

#include <cstddef>
#include <string>

#include "job/job_record.h"

namespace ntagent::host {

// Copies `text` into a record field; false when it does not fit with its
// terminator (the field is then left terminated and cut).
bool SetField(char* field, std::size_t width, const std::string& text);
template <std::size_t N>
bool SetField(char (&field)[N], const std::string& text) {
  return SetField(field, N, text);
}

// A zero-filled record with signature and version set.
JobRecord NewRecord();

// What a host asks the agent to run. The texts are in the ANSI code page and
// go into the record as they are: `arguments` is the finished argument text
// (see command_text.h).
struct Job {
  std::string program;
  std::string arguments;
  std::string workDir;  // empty: the agent's own
  bool shell = false;
};

// The record for `job` with `flagPath` as its flag file. Its status word is
// preset to AGENT_STARTED, so a record that no agent touched never reads as
// an outcome. False, with `problem` naming the field, when a text does not
// fit its field.
bool EncodeJob(const Job& job, const std::string& flagPath, JobRecord* record,
               std::string* problem);

// The record's 1058 bytes, and back; RecordFromBytes is false for fewer
// bytes than a record holds (more are ignored, as the agent ignores them).
std::string RecordBytes(const JobRecord& record);
bool RecordFromBytes(const std::string& bytes, JobRecord* record);

}  // namespace ntagent::host
