// Timing for the native benchmarks: the best of several rounds, in nanoseconds per operation.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

template <class Fn>
double BestNsPerOp(Fn&& fn, int64_t iterations, int rounds = 7) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i) fn(i);
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(iterations));
  }
  return best;
}
