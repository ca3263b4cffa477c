// 60 s of 16 kHz mono speech-like PCM in 10 ms buffers through the stream engine, against a
// bare SDK encode loop with the same settings, in the same run: user and system time of each
// side over several rounds in alternating order (min/median/max), and the ratio of the median
// CPU times, system time included (goal: at most 1.01). Also counts heap allocations per
// buffer once the first chunk is open.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "logging/audio_log.h"
#include "stream/silk_format.h"
#include "stream/stream_capture.h"
#include "test/native/stream/stream_test_support.h"

#if defined(__GLIBC__)
// Counts every heap allocation of the process by standing in for the C allocator.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
static std::atomic<uint64_t> g_allocations{0};
extern "C" void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
constexpr bool kCountsAllocations = true;
#else
static std::atomic<uint64_t> g_allocations{0};
constexpr bool kCountsAllocations = false;
#endif

namespace {

constexpr int kRate = 16000;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kBufferBytes = kRate / 100 * 2;  // 10 ms
constexpr int kRuns = 7;

// User and system CPU seconds of the process.
struct CpuTime {
  double user = 0;
  double system = 0;
  double Total() const { return user + system; }
  CpuTime operator-(const CpuTime& o) const { return {user - o.user, system - o.system}; }
};

CpuTime CpuNow() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return {seconds(user), seconds(kernel)};
#else
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
#endif
}

struct Spread {
  double min;
  double median;
  double max;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

struct AllocationCount {
  uint32_t buffers = 0;            // buffers after the first chunk file opened
  uint32_t chunk_buffers = 0;      // of those, buffers that closed or opened a chunk file
  uint64_t chunk_allocations = 0;  // allocations made in those
  uint64_t other_allocations = 0;  // allocations in every other buffer
};

struct EngineRun {
  CpuTime cpu;
  AllocationCount allocations;
};

void OnChunk(const StreamChunkInfo*, void* user) { ++*static_cast<uint32_t*>(user); }
void OnWave(const StreamWaveInfo*, void*) {}

EngineRun RunEngine(const std::vector<uint8_t>& pcm, const std::string& dir) {
  StreamCaptureConfig config;
  StreamCapture_DefaultConfig(&config);
  StreamCapture* sc = StreamCapture_Create(dir.c_str(), &config);
  FakeCapture capture;
  StreamCapture_Bindcapture(sc, &capture, nullptr);
  uint32_t chunks = 0;
  StreamCapture_SetChunkCallback(sc, &OnChunk, &chunks);
  StreamCapture_SetWaveCallback(sc, &OnWave, nullptr);

  EngineRun run;
  CpuTime begin = CpuNow();
  StreamCapture_Start(sc);
  bool previous_closed = false;
  for (size_t pos = 0; pos < pcm.size(); pos += kBufferBytes) {
    uint64_t allocations = g_allocations.load(std::memory_order_relaxed);
    uint32_t chunks_before = chunks;
    capture.Push(pcm.data() + pos, kBufferBytes);
    if (pos == 0) continue;  // the first buffer sets up the recording
    uint64_t made = g_allocations.load(std::memory_order_relaxed) - allocations;
    bool closed = chunks != chunks_before;
    run.allocations.buffers++;
    if (closed || previous_closed) {
      run.allocations.chunk_buffers++;
      run.allocations.chunk_allocations += made;
    } else {
      run.allocations.other_allocations += made;
    }
    previous_closed = closed;
  }
  StreamCapture_Stop(sc);
  run.cpu = CpuNow() - begin;
  StreamCapture_Destroy(sc);
  return run;
}

CpuTime RunBareLoop(const std::vector<uint8_t>& pcm, std::vector<uint8_t>* out) {
  CpuTime begin = CpuNow();
  SilkFrameEncoder encoder(kRate, voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity);
  out->clear();
  encoder.EncodeFrames(pcm.data(), pcm.size(), out);
  return CpuNow() - begin;
}

}  // namespace

int main() {
  // Lines below WARN cost one relaxed load each; the per-chunk INFO lines would only flood
  // the output.
  AudioLogSetLevel(AUDIO_LOG_WARN);
  std::vector<uint8_t> pcm = SpeechPcm(kSeconds * 1000, kRate, 1, 7);
  std::vector<uint8_t> bare_out;
  bare_out.reserve(pcm.size());

  std::vector<double> engine_user, engine_system, engine_total, bare_user, bare_system, bare_total;
  EngineRun last;
  auto run_bare = [&] {
    CpuTime t = RunBareLoop(pcm, &bare_out);
    bare_user.push_back(t.user);
    bare_system.push_back(t.system);
    bare_total.push_back(t.Total());
  };
  auto run_engine = [&] {
    TempDir dir;
    last = RunEngine(pcm, dir.path());
    engine_user.push_back(last.cpu.user);
    engine_system.push_back(last.cpu.system);
    engine_total.push_back(last.cpu.Total());
  };
  // Warm-up of both sides, not counted.
  RunBareLoop(pcm, &bare_out);
  {
    TempDir dir;
    RunEngine(pcm, dir.path());
  }
  for (int i = 0; i < kRuns; ++i) {
    if (i % 2 == 0) {
      run_bare();
      run_engine();
    } else {
      run_engine();
      run_bare();
    }
  }
  auto print = [](const char* name, const std::vector<double>& user, const std::vector<double>& system,
                  const std::vector<double>& total) {
    Spread u = SpreadOf(user), s = SpreadOf(system), t = SpreadOf(total);
    printf("  %-22s user %.3f s (min %.3f, max %.3f), system %.4f s (min %.4f, max %.4f), "
           "CPU %.3f s (min %.3f, max %.3f)\n",
           name, u.median, u.min, u.max, s.median, s.min, s.max, t.median, t.min, t.max);
  };
  printf("stream_capture_bench: %u s of 16 kHz mono PCM in 10 ms buffers, %d rounds in alternating order\n",
         kSeconds, kRuns);
  print("bare SDK encode loop:", bare_user, bare_system, bare_total);
  print("stream engine:", engine_user, engine_system, engine_total);
  printf("  ratio engine/bare of median CPU time, system time included: %.4fx (goal <= 1.01x)\n",
         SpreadOf(engine_total).median / SpreadOf(bare_total).median);
  if (kCountsAllocations) {
    const AllocationCount& a = last.allocations;
    printf("  heap allocations after the first chunk file opened: %u buffers, "
           "%llu allocations in the %u buffers that closed or opened a chunk file, "
           "%llu in the other %u buffers\n",
           a.buffers, static_cast<unsigned long long>(a.chunk_allocations), a.chunk_buffers,
           static_cast<unsigned long long>(a.other_allocations), a.buffers - a.chunk_buffers);
  } else {
    printf("  heap allocation count: not available on this C library\n");
  }
  return 0;
}
