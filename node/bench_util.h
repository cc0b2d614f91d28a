// Small helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarvex::node::bench {

using Clock = std::chrono::steady_clock;

// Seconds from a to b as a fraction; negative when b is earlier than a.
inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  // An even count averages the middle pair: {1,3,5,7} gives (3+5)/2 = 4.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tarvex::node::bench
