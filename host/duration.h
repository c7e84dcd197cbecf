// A time limit as people write it: seconds ("90", "2.5"), or a number with
// s, m or h ("90s", "1.5m", "2h"). "0" is no limit. A limit that is not zero
// but under a millisecond is rounded up to one, and any fraction of a
// millisecond up to the next: a limit never turns into "no limit" nor ends a
// job before its time.
#pragma once

#include <cstdint>
#include <string>

namespace ntagent::host {

enum class DurationResult {
  kOk,
  kNotADuration,  // not a number, or an unknown unit
  kOverMaximum,   // longer than the longest wait the system takes
};

// The longest limit: one millisecond under the system's "wait forever"
// (0xFFFFFFFF ms), about 49.7 days.
inline constexpr std::uint32_t kMaxDurationMs = 0xFFFFFFFEU;

// `text` in milliseconds into `ms` (untouched unless kOk).
DurationResult ParseDuration(const std::string& text, std::uint32_t* ms);

// Milliseconds as seconds for people: "5", "2.5", "0.001".
std::string SecondsText(std::uint32_t ms);

}  // namespace ntagent::host
