// The logger's cost: a filtered record against a bare relaxed load and compare (goal: at most
// 1.5x), and a printed record into /dev/null against one plain fprintf of the same line.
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
  if (freopen("/dev/null", "w", stderr) == nullptr) return 1;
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

  const int64_t lines = 300000;
  double plain = BestNsPerOp([](int64_t i) {
    fprintf(stderr, "[Veltrane][INFO][StreamCapture] frame %lld\n", static_cast<long long>(i));
  }, lines, 5);
  double printed = BestNsPerOp([](int64_t i) {
    AudioLogPrint(AUDIO_LOG_INFO, "StreamCapture", "frame %lld", static_cast<long long>(i));
  }, lines, 5);
  printf("printed AudioLogPrint into /dev/null: %.1f ns; plain fprintf of the line: %.1f ns; ratio %.2fx\n",
         printed, plain, printed / plain);
  return 0;
}
