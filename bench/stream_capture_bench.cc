// 60 s of 16 kHz mono speech-like PCM in 10 ms buffers through the stream engine, against a
// bare SDK encode loop with the same settings, in the same run. Prints the CPU-time ratio
// (goal: at most 1.03) and counts heap allocations per buffer once the first chunk is open.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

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

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct AllocationCount {
  uint32_t buffers = 0;            // buffers after the first chunk file opened
  uint32_t chunk_buffers = 0;      // of those, buffers that closed or opened a chunk file
  uint64_t chunk_allocations = 0;  // allocations made in those
  uint64_t other_allocations = 0;  // allocations in every other buffer
};

struct EngineRun {
  double cpu_seconds = 0;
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
  double begin = CpuSeconds();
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
  run.cpu_seconds = CpuSeconds() - begin;
  StreamCapture_Destroy(sc);
  return run;
}

double RunBareLoop(const std::vector<uint8_t>& pcm, std::vector<uint8_t>* out) {
  double begin = CpuSeconds();
  SilkFrameEncoder encoder(kRate, voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity);
  out->clear();
  encoder.EncodeFrames(pcm.data(), pcm.size(), out);
  return CpuSeconds() - begin;
}

}  // namespace

int main() {
  // Lines below WARN cost one relaxed load each; the per-chunk INFO lines would only flood
  // the output.
  AudioLogSetLevel(AUDIO_LOG_WARN);
  std::vector<uint8_t> pcm = SpeechPcm(kSeconds * 1000, kRate, 1, 7);
  std::vector<uint8_t> bare_out;
  bare_out.reserve(pcm.size());

  double best_engine = 1e9, best_bare = 1e9;
  EngineRun last;
  for (int i = 0; i < kRuns; ++i) {
    TempDir dir;
    best_bare = std::min(best_bare, RunBareLoop(pcm, &bare_out));
    last = RunEngine(pcm, dir.path());
    best_engine = std::min(best_engine, last.cpu_seconds);
  }
  printf("stream_capture_bench: %u s of 16 kHz mono PCM in 10 ms buffers, best of %d runs\n",
         kSeconds, kRuns);
  printf("  bare SDK encode loop: %.3f s CPU\n", best_bare);
  printf("  stream engine:        %.3f s CPU\n", best_engine);
  printf("  ratio engine/bare: %.3fx (goal <= 1.03x)\n", best_engine / best_bare);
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
