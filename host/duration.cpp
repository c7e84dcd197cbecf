/*
 * Parses a time limit into milliseconds and prints milliseconds back as seconds. ParseDuration
 * reads whole digits, then an optional fraction kept to nine digits, then an optional s, m or h.
 * It scales the result to milliseconds and rounds any remainder up.
 */
#include "host/duration.h"

#include <cstdio>
#include <limits>

namespace ntagent::host {

namespace {

constexpr std::uint64_t kNanoDigits = 9;  // fraction digits kept exactly
constexpr std::uint64_t kDecimalBase = 10;
constexpr std::uint64_t kNanosPerTenth = 100000000;  // the first fraction digit's weight
constexpr std::uint64_t kNanosPerMs = 1000000;
constexpr std::uint64_t kMsPerSecond = 1000;
constexpr std::uint64_t kSecondsPerMinute = 60;
constexpr std::uint64_t kSecondsPerHour = 3600;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

DurationResult ParseDuration(const std::string& text, std::uint32_t* ms) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  // Once whole passes 32 bits it stops growing, so a long run of digits cannot overflow. The flag
  // turns into kOverMaximum only after the syntax checks have passed.
  bool wholeTooBig = false;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    if (!wholeTooBig) whole = whole * kDecimalBase + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > std::numeric_limits<std::uint32_t>::max()) wholeTooBig = true;
  }
  // The fraction in billionths; digits beyond those only round up.
  std::uint64_t fraction = 0;
  bool beyond = false;
  if (i < text.size() && text[i] == '.') {
    std::uint64_t scale = kNanosPerTenth;
    std::size_t kept = 0;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      // For example, "0.0000000001" keeps nine zeros and flags the tenth digit as beyond, so the
      // total rounds up from 0 to 1 ms.
      if (kept++ < kNanoDigits) {
        fraction += digit * scale;
        scale /= kDecimalBase;
      } else if (digit != 0) {
        beyond = true;
      }
    }
  }
  // digits counts both parts, so ".5" and "5." parse, but "." or "s" alone do not.
  if (digits == 0) return DurationResult::kNotADuration;
  std::uint64_t unit = 1;
  if (i < text.size()) {
    switch (text[i]) {
      case 's':
        break;
      case 'm':
        unit = kSecondsPerMinute;
        break;
      case 'h':
        unit = kSecondsPerHour;
        break;
      default:
        return DurationResult::kNotADuration;
    }
    if (++i != text.size()) return DurationResult::kNotADuration;
  }
  if (wholeTooBig) return DurationResult::kOverMaximum;
  // whole < 2^32 and unit <= 3600 keep both products well inside 64 bits.
  const std::uint64_t scaled = fraction * unit;  // billionths of a second
  // For example, "1.5m" gives whole 1, fraction 500000000 and unit 60. That is 60000 +
  // 30000000000/1000000 = 90000 ms, with no remainder left to round.
  std::uint64_t total = whole * kMsPerSecond * unit + scaled / kNanosPerMs;
  if (scaled % kNanosPerMs != 0 || beyond) ++total;
  if (total > kMaxDurationMs) return DurationResult::kOverMaximum;
  *ms = static_cast<std::uint32_t>(total);
  return DurationResult::kOk;
}

std::string SecondsText(std::uint32_t ms) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%lu.%03lu", static_cast<unsigned long>(ms / kMsPerSecond),
                      static_cast<unsigned long>(ms % kMsPerSecond));
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace ntagent::host
