// Timing shared by the benchmarks: medians of repeated runs, so that a run
// the machine interrupts does not move the figure.
#ifndef QUENBY_BENCH_BENCH_TIMING_H
#define QUENBY_BENCH_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median seconds of `timed` over at least `runs` runs and about `budget`
// seconds (101 runs at most), after one warm-up unless `warm_up` is false;
// `prepare` runs untimed before each.
inline double median_seconds(const std::function<void()>& prepare,
                             const std::function<void()>& timed, double budget, size_t runs = 3,
                             bool warm_up = true) {
  if (warm_up) {
    prepare();
    timed();
  }
  std::vector<double> times;
  const Clock::time_point start = Clock::now();
  while (times.size() < runs || (seconds_since(start) < budget && times.size() < 101)) {
    prepare();
    const Clock::time_point run = Clock::now();
    timed();
    times.push_back(seconds_since(run));
  }
  return median(times);
}

}  // namespace bench

#endif  // QUENBY_BENCH_BENCH_TIMING_H
