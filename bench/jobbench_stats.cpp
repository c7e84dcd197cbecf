/*
 * Computes benchmark statistics: interpolated percentiles of sorted values, medians, sums, and a
 * printed comparison of two per-round series. PrintRatio pairs the two series' rounds by index and
 * resamples those pairs 2000 times with the fixed-seed Random to bound the ratio of medians.
 */
#include "jobbench_stats.h"

#include <cstdio>

namespace jobbench {

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0.0;
  // With 5 values and fraction 0.9, position is 3.6, so the result is 0.4 of sorted[3] plus 0.6 of
  // sorted[4].
  double position = fraction * static_cast<double>(sorted.size() - 1);
  auto below = static_cast<std::size_t>(position);
  // The clamp keeps fraction 1.0 from indexing past the end.
  std::size_t above = std::min(below + 1, sorted.size() - 1);
  double weight = position - static_cast<double>(below);
  return sorted[below] * (1.0 - weight) + sorted[above] * weight;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Percentile(values, 0.5);
}

double Sum(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return sum;
}

void PrintRatio(const char* name, const std::vector<double>& top,
                const std::vector<double>& bottom) {
  // Rounds are paired by index, so the longer series' extra rounds are ignored.
  std::size_t n = std::min(top.size(), bottom.size());
  if (n == 0) return;
  std::vector<double> perRound;
  for (std::size_t i = 0; i < n; ++i) perRound.push_back(top[i] / bottom[i]);
  Random random;
  std::vector<double> ratios;
  std::vector<double> sampleTop(n);
  std::vector<double> sampleBottom(n);
  for (int b = 0; b < 2000; ++b) {
    for (std::size_t i = 0; i < n; ++i) {
      // Top and bottom share one pick, keeping each round's pair together.
      std::size_t pick = random.Below(n);
      sampleTop[i] = top[pick];
      sampleBottom[i] = bottom[pick];
    }
    ratios.push_back(Median(sampleTop) / Median(sampleBottom));
  }
  // Sorting lets Percentile take the 5th and 95th points.
  std::sort(ratios.begin(), ratios.end());
  std::vector<double> sortedTop = top;
  std::vector<double> sortedBottom = bottom;
  std::sort(sortedTop.begin(), sortedTop.end());
  std::sort(sortedBottom.begin(), sortedBottom.end());
  std::printf("  %-4s %6.3f        %6.3f          %6.3f .. %6.3f      %6.3f\n", name,
              Median(top) / Median(bottom), Median(perRound), Percentile(ratios, 0.05),
              Percentile(ratios, 0.95), Percentile(sortedTop, 0.1) / Percentile(sortedBottom, 0.1));
}

}  // namespace jobbench
