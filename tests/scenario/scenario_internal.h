// What the parts of the scenario library share and nobody else needs.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "job/job_record.h"
#include "scenario/scenario.h"

namespace agent_scenario::detail {

inline constexpr sim::Op kLastOp = sim::Op::GetACP;

// The headers of a 64-bit image, as far as the agent reads them.
std::string Pe32PlusHead();

// Whether a path names its file from any directory (drive and root, or UNC).
bool IsAbsolute(const std::string& path);

template <std::size_t N>
std::optional<std::string> FieldText(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  if (end == nullptr) return std::nullopt;
  return std::string(field, static_cast<std::size_t>(static_cast<const char*>(end) - field));
}

inline JobRecord AsRecord(const std::string& bytes) {
  JobRecord record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

}  // namespace agent_scenario::detail
