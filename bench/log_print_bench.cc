// The logger's cost: a filtered record against a bare relaxed load and compare (goal: at most
// 1.5x), and a printed record into the null device against one plain fprintf of the same line
// (goal: at most 1.3x). Standard error stays unbuffered, as a process's standard error is, so
// that each fprintf reaches the device as each logged line does. Each ratio is the median of
// the rounds' own ratios, the two sides timed back to back in every round.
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
  const int64_t n = 50000000;

  PrintMachine("log_print_bench");
  const PairedFigures filtered = CompareNsPerOp(
      [](int64_t i) {
        AudioLogPrint(AUDIO_LOG_DEBUG, "StreamCapture", "frame %lld", static_cast<long long>(i));
      },
      [](int64_t i) {
        if (AUDIO_LOG_DEBUG >= g_bare_min_level.load(std::memory_order_relaxed)) Sink(i);
      },
      n, 7);
  printf("filtered AudioLogPrint/bare relaxed load and compare: ");
  PrintRatio(filtered);
  printf(
      " (goal <= 1.5x); filtered %.3f ns (min %.3f, max %.3f), bare %.3f ns (min %.3f, max %.3f)\n",
      filtered.a.median, filtered.a.min, filtered.a.max, filtered.b.median, filtered.b.min,
      filtered.b.max);

#if defined(_WIN32)
  const int64_t lines = 20000;  // each write is a round trip to the Wine server there
#else
  const int64_t lines = 200000;
#endif
  // The printing gain: the logger's line against one formatted print of the same line.
  const PairedFigures printed = CompareNsPerOp(
      [](int64_t i) {
        AudioLogPrint(AUDIO_LOG_INFO, "StreamCapture", "frame %lld", static_cast<long long>(i));
      },
      [](int64_t i) {
        fprintf(stderr, "[Veltrane][INFO][StreamCapture] frame %lld\n", static_cast<long long>(i));
      },
      lines, 7);
  printf(
      "printed AudioLogPrint into the null device/one fprintf of the line to unbuffered standard "
      "error: ");
  PrintRatio(printed);
  printf(
      " (goal <= 1.3x); printed %.1f ns (min %.1f, max %.1f), fprintf %.1f ns (min %.1f, max "
      "%.1f)\n",
      printed.a.median, printed.a.min, printed.a.max, printed.b.median, printed.b.min,
      printed.b.max);
  return 0;
}
