// Timing for the native benchmarks, in nanoseconds per operation.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

template <class Fn>
double NsPerOp(Fn&& fn, int64_t iterations) {
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) fn(i);
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(iterations);
}

// The best of several rounds.
template <class Fn>
double BestNsPerOp(Fn&& fn, int64_t iterations, int rounds = 7) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) best = std::min(best, NsPerOp(fn, iterations));
  return best;
}

// Minimum, median and maximum of a set of round figures.
struct RoundFigures {
  double min;
  double median;
  double max;
};

inline RoundFigures Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

// Times two candidates in alternating order, each warmed up first, and returns the figures of
// each side over `rounds` rounds.
template <class A, class B>
void CompareNsPerOp(A&& a, B&& b, int64_t iterations, int rounds, RoundFigures* a_figures,
                    RoundFigures* b_figures) {
  NsPerOp(a, iterations / 10 + 1);
  NsPerOp(b, iterations / 10 + 1);
  std::vector<double> as;
  std::vector<double> bs;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      as.push_back(NsPerOp(a, iterations));
      bs.push_back(NsPerOp(b, iterations));
    } else {
      bs.push_back(NsPerOp(b, iterations));
      as.push_back(NsPerOp(a, iterations));
    }
  }
  *a_figures = Summarize(as);
  *b_figures = Summarize(bs);
}
