// The statistics jobbench reports: percentiles, medians and bootstrap
// intervals over rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace jobbench {

// Percentile of sorted values, linear between neighbours.
double Percentile(const std::vector<double>& sorted, double fraction);
double Median(std::vector<double> values);
double Sum(const std::vector<double>& values);

// A small fixed-seed generator, so a run's intervals can be reproduced.
struct Random {
  std::uint32_t state = 0x2545F491U;
  std::size_t Below(std::size_t bound) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<std::size_t>(state % static_cast<std::uint32_t>(bound));
  }
};

// Prints the ratio of medians, the median of the per-round ratios, a 90%
// bootstrap interval for the ratio of medians (rounds resampled as pairs)
// and the ratio of the p10s.
void PrintRatio(const char* name, const std::vector<double>& top,
                const std::vector<double>& bottom);

// A 90% bootstrap interval over rounds of `ratio(sample)`, where a sample is
// a list of round indexes drawn with replacement.
template <class Ratio>
std::pair<double, double> RoundInterval(std::size_t rounds, Ratio ratio) {
  Random random;
  std::vector<double> ratios;
  std::vector<std::size_t> sample(rounds);
  for (int b = 0; b < 2000; ++b) {
    for (std::size_t& pick : sample) pick = random.Below(rounds);
    ratios.push_back(ratio(sample));
  }
  std::sort(ratios.begin(), ratios.end());
  return {Percentile(ratios, 0.05), Percentile(ratios, 0.95)};
}

}  // namespace jobbench
