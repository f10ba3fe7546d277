#pragma once
// Timing for the core benchmarks: medians of interleaved rounds, so both sides see the same
// machine state; one warm-up each.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

inline double ms_of(const std::function<void()>& fn) {
  auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::pair<double, double> duel(int rounds, const std::function<void()>& ours,
                                      const std::function<void()>& theirs) {
  ours();
  theirs();
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(ms_of(ours));
    b.push_back(ms_of(theirs));
  }
  return {median(a), median(b)};
}

}  // namespace bench
