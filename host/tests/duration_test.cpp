// Time limits: units, rounding up below a millisecond, the maximum.
#include "host/duration.h"

#include <gtest/gtest.h>

namespace ntagent::host {
namespace {

TEST(Duration, ParsesRoundsUpAndRefuses) {
  constexpr auto kOk = DurationResult::kOk;
  constexpr auto kBad = DurationResult::kNotADuration;
  constexpr auto kOver = DurationResult::kOverMaximum;
  const struct {
    const char* text;
    DurationResult result;
    std::uint32_t ms;
  } cases[] = {
      {"0", kOk, 0},
      {"0.000", kOk, 0},
      {"5", kOk, 5000},
      {"2.5", kOk, 2500},
      {"90s", kOk, 90000},
      {"1.5m", kOk, 90000},
      {"2h", kOk, 7200000},
      {".5", kOk, 500},
      {"3.", kOk, 3000},
      // Not zero, so never "no limit": up to the next millisecond.
      {"0.0001", kOk, 1},
      {"0.0000000000001", kOk, 1},
      // Digits past the ninth: a nonzero one rounds up, zeros do not.
      {"0.0000000001", kOk, 1},
      {"1.0000000000", kOk, 1000},
      {"2.0010000000", kOk, 2001},
      {"0.0015", kOk, 2},
      {"0.00001m", kOk, 1},
      {"0.001", kOk, 1},
      {"4294967.294", kOk, 0xFFFFFFFEU},
      {"4294967.2941", kOver, 0},
      {"4294967.295", kOver, 0},
      {"4294968", kOver, 0},
      {"99999999999999999999", kOver, 0},
      {"1194h", kOver, 0},
      {"", kBad, 0},
      {".", kBad, 0},
      {"5x", kBad, 0},
      {"5sec", kBad, 0},
      {"-1", kBad, 0},
      {"1e3", kBad, 0},
      {"s", kBad, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t ms = 12345;
    const DurationResult result = ParseDuration(c.text, &ms);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(ms, c.result == kOk ? c.ms : 12345U) << c.text;
  }
}

TEST(Duration, SecondsForPeople) {
  EXPECT_EQ(SecondsText(0), "0");
  EXPECT_EQ(SecondsText(1), "0.001");
  EXPECT_EQ(SecondsText(2500), "2.5");
  EXPECT_EQ(SecondsText(60000), "60");
  EXPECT_EQ(SecondsText(0xFFFFFFFEU), "4294967.294");
}

}  // namespace
}  // namespace ntagent::host
