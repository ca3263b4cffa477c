// The logger's cost: a filtered record against a bare relaxed load and compare (goal: at most
// 1.5x), and a printed record into the null device against one plain fprintf of the same line
// (goal: at most 1.3x). Standard error stays unbuffered, as a process's standard error is, so
// that each fprintf reaches the device as each logged line does.
#include <cstdio>

#include "bench/bench_timer.h"
#include "logging/audio_log.h"

namespace {

std::atomic<int32_t> g_bare_min_level{AUDIO_LOG_INFO};
volatile int64_t g_sink = 0;

// Stands for the work a passing record would do, out of line like the logger's own.
__attribute__((noinline)) void Sink(int64_t value) { g_sink = value; }

}  // namespace

int main() {
#if defined(_WIN32)
  const char* const null_device = "NUL";
#else
  const char* const null_device = "/dev/null";
#endif
  if (freopen(null_device, "w", stderr) == nullptr) return 1;
  setvbuf(stderr, nullptr, _IONBF, 0);
  AudioLogSetLevel(AUDIO_LOG_INFO);
  const int64_t n = 200000000;

  double bare = BestNsPerOp([](int64_t i) {
    if (AUDIO_LOG_DEBUG >= g_bare_min_level.load(std::memory_order_relaxed)) Sink(i);
  }, n);
  double filtered = BestNsPerOp([](int64_t i) {
    AudioLogPrint(AUDIO_LOG_DEBUG, "StreamCapture", "frame %lld", static_cast<long long>(i));
  }, n);
  printf("filtered AudioLogPrint: %.3f ns; bare relaxed load and compare: %.3f ns; ratio %.2fx (goal <= 1.5x)\n",
         filtered, bare, filtered / bare);

#if defined(_WIN32)
  const int64_t lines = 20000;  // each write is a round trip to the Wine server there
#else
  const int64_t lines = 200000;
#endif
  RoundFigures printed;
  RoundFigures plain;
  CompareNsPerOp([](int64_t i) {
    AudioLogPrint(AUDIO_LOG_INFO, "StreamCapture", "frame %lld", static_cast<long long>(i));
  }, [](int64_t i) {
    fprintf(stderr, "[Veltrane][INFO][StreamCapture] frame %lld\n", static_cast<long long>(i));
  }, lines, 7, &printed, &plain);
  printf("printed AudioLogPrint into the null device: %.1f ns (min %.1f, max %.1f); one fprintf of the line "
         "to unbuffered standard error: %.1f ns (min %.1f, max %.1f); ratio of medians %.2fx (goal <= 1.3x)\n",
         printed.median, printed.min, printed.max, plain.median, plain.min, plain.max, printed.median / plain.median);
  return 0;
}
