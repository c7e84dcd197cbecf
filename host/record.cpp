/*
 * Builds the fixed-layout job record that a host writes and reads back. SetField zero-fills a
 * character field and copies text that leaves room for the terminating zero. NewRecord gives a
 * zeroed record with signature and version set. EncodeJob fills the four text fields in turn and
 * stops at the first one that is too long, then sets the shell flag and the preset status.
 * RecordBytes and RecordFromBytes copy the whole struct to and from a byte string.
 */
#include "host/record.h"

#include <cstring>

namespace ntagent::host {

bool SetField(char* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  // The text must be strictly shorter than the field. A 260-byte field holds at most 259
  // characters, because the last byte stays zero from the memset.
  const bool fits = text.size() < width;
  std::memcpy(field, text.data(), fits ? text.size() : width - 1);
  return fits;
}

JobRecord NewRecord() {
  JobRecord record;
  std::memset(&record, 0, sizeof record);
  SetField(record.szSig, kJobSignature);
  SetField(record.szVer, kJobVersion);
  return record;
}

// On failure, `record` already holds the fields written before the one that did not fit, and
// `problem` names that field. For example: "the program is 300 characters; a record holds at most
// 259".
bool EncodeJob(const Job& job, const std::string& flagPath, JobRecord* record,
               std::string* problem) {
  *record = NewRecord();
  struct Field {
    char* field;
    std::size_t width;
    const std::string& text;
    const char* what;
  };
  const Field fields[] = {
      {record->szFlagFile, sizeof record->szFlagFile, flagPath, "flag file path"},
      {record->szExecProg, sizeof record->szExecProg, job.program, "program"},
      {record->szArgs, sizeof record->szArgs, job.arguments, "argument text"},
      {record->szWorkDir, sizeof record->szWorkDir, job.workDir, "working directory"},
  };
  for (const Field& f : fields) {
    if (!SetField(f.field, f.width, f.text)) {
      *problem = "the " + std::string(f.what) + " is " + std::to_string(f.text.size()) +
                 " characters; a record holds at most " + std::to_string(f.width - 1);
      return false;
    }
  }
  record->bUseShell = job.shell ? 1 : 0;
  record->lErrorCode = AGENT_STARTED;
  return true;
}

std::string RecordBytes(const JobRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

bool RecordFromBytes(const std::string& bytes, JobRecord* record) {
  // A shorter input leaves `*record` untouched. Only the first sizeof(JobRecord) bytes are copied.
  if (bytes.size() < sizeof(JobRecord)) return false;
  std::memcpy(record, bytes.data(), sizeof(JobRecord));
  return true;
}

}  // namespace ntagent::host
