// Timing for the native benchmarks, in nanoseconds per operation, and the figures every
// benchmark prints: the median of per-round paired ratios with their min and max, and the
// cores the process may run on with how busy the machine was.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

template <class Fn>
double NsPerOp(Fn&& fn, int64_t iterations) {
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) fn(i);
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(iterations);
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

// Each side's figures over the rounds, and the rounds' own ratios a/b.
struct PairedFigures {
  RoundFigures a;
  RoundFigures b;
  RoundFigures ratio;
  int rounds;
};

inline PairedFigures Pair(const std::vector<double>& as, const std::vector<double>& bs) {
  std::vector<double> ratios;
  for (size_t r = 0; r < as.size(); ++r) ratios.push_back(as[r] / bs[r]);
  return {Summarize(as), Summarize(bs), Summarize(ratios), static_cast<int>(as.size())};
}

// Times two candidates back to back in each of `rounds` rounds, in alternating order, each
// warmed up first.
template <class A, class B>
PairedFigures CompareNsPerOp(A&& a, B&& b, int64_t iterations, int rounds) {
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
  return Pair(as, bs);
}

// "1.23x (min 1.10x, max 1.40x, 7 rounds)"
inline void PrintRatio(const PairedFigures& f) {
  printf("%.4fx (min %.4fx, max %.4fx, %d rounds)", f.ratio.median, f.ratio.min, f.ratio.max,
         f.rounds);
}

// The cores this process may run on.
inline int CoreCount() {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
#endif
}

// "<name>: N cores, load average a b c" (the load where the system tells it).
inline void PrintMachine(const char* name) {
  printf("# %s: %d cores", name, CoreCount());
  if (FILE* file = fopen("/proc/loadavg", "r")) {
    double load[3];
    if (fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) == 3) {
      printf(", load average %.2f %.2f %.2f", load[0], load[1], load[2]);
    }
    fclose(file);
  }
  printf("\n");
}
