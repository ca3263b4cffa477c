// 60 s of 16 kHz mono speech-like PCM in 10 ms buffers through the stream engine, against a
// bare SDK encode loop with the same settings, in the same run. Prints the CPU-time ratio
// (goal: at most 1.03) and counts heap allocations per buffer once the first chunk is open.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "SKP_Silk_SDK_API.h"
#include "logging/audio_log.h"
#include "stream/stream_capture.h"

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

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

constexpr int kRate = 16000;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kBufferBytes = kRate / 100 * 2;  // 10 ms
constexpr int kRuns = 7;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Voiced harmonics under a syllable envelope with pauses and noise.
std::vector<uint8_t> SpeechLikePcm() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 200.0);
  const uint32_t samples = kSeconds * kRate;
  std::vector<uint8_t> pcm(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / kRate;
    double pitch = 120.0 + 40.0 * std::sin(2 * kPi * 0.3 * t);
    double syllable = std::max(0.0, std::sin(2 * kPi * 3.0 * t));
    double pause = std::fmod(t, 4.0) < 3.2 ? 1.0 : 0.05;
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * kPi * pitch * h * t) / h;
    double s = pause * syllable * 7000.0 * v + noise(rng);
    int16_t q = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    pcm[2 * i] = static_cast<uint8_t>(q & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((q >> 8) & 0xFF);
  }
  return pcm;
}

// A capture object that only hands buffers to the attached receiver.
class BenchCapture : public IEngineCapture {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Init(int32_t) override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT SetOutputFormat(int32_t, int32_t) override { return S_OK; }
  HRESULT AttachCallBack(IAudioCaptureCallBack* r) override { receiver_ = r; return S_OK; }
  HRESULT SetCallBack(IAudioCaptureCallBack* r) override { receiver_ = r; return S_OK; }
  HRESULT SetOutPutFile(const char*, int32_t) override { return S_OK; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT GetWaveBuffer(uint8_t**, uint32_t*) override { return E_NOTIMPL; }
  IAudioCaptureCallBack* receiver_ = nullptr;
};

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
  BenchCapture capture;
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
    capture.receiver_->AudioCaptureData(pcm.data() + pos, kBufferBytes, 0, 0);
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
  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  void* state = malloc(static_cast<size_t>(size));
  SKP_SILK_SDK_EncControlStruct control = {};
  SKP_Silk_SDK_InitEncoder(state, &control);
  control.API_sampleRate = kRate;
  control.maxInternalSampleRate = kRate;
  control.packetSize = kRate / 100 * 2;
  control.bitRate = 25000;
  control.packetLossPercentage = 0;
  control.complexity = 2;
  control.useInBandFEC = 0;
  control.useDTX = 0;
  const size_t frame_bytes = static_cast<size_t>(control.packetSize) * 2;
  out->clear();
  for (size_t pos = 0; pos + frame_bytes <= pcm.size(); pos += frame_bytes) {
    uint8_t packet[250];
    SKP_int16 n = 250;
    if (SKP_Silk_SDK_Encode(state, &control, reinterpret_cast<const SKP_int16*>(&pcm[pos]),
                            control.packetSize, packet, &n) == 0 && n > 0) {
      out->push_back(static_cast<uint8_t>(n & 0xFF));
      out->push_back(static_cast<uint8_t>(n >> 8));
      out->insert(out->end(), packet, packet + n);
    }
  }
  free(state);
  return CpuSeconds() - begin;
}

}  // namespace

int main() {
  // Lines below WARN cost one relaxed load each; the per-chunk INFO lines would only flood
  // the output.
  AudioLogSetLevel(AUDIO_LOG_WARN);
  std::vector<uint8_t> pcm = SpeechLikePcm();
  std::vector<uint8_t> bare_out;
  bare_out.reserve(pcm.size());
  fs::path dir = fs::temp_directory_path() / "stream_capture_bench";

  double best_engine = 1e9, best_bare = 1e9;
  EngineRun last;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    best_bare = std::min(best_bare, RunBareLoop(pcm, &bare_out));
    last = RunEngine(pcm, dir.string());
    best_engine = std::min(best_engine, last.cpu_seconds);
  }
  fs::remove_all(dir);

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
