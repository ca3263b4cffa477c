// 60 s of 16 kHz mono speech-like PCM in 10 ms buffers through the stream engine, against two
// bare SDK encode loops with the same settings, in the same run: one that keeps the frames in
// memory, and the limit of the engine's job, one that writes the same chunk files (same bytes,
// same names, a fresh folder of the same kind) with one create, one write and one close each.
// User and system time of each side over several rounds in rotating order (min/median/max), and
// the ratios of the median CPU times, system time included (goal: at most 1.01 against the
// loop that writes the files). Creating a file costs the kernel tens of microseconds on a disk
// folder, far more under Wine, so the loop without files says what the files cost and the
// other what the engine adds. The folder is the system's temporary folder (TMPDIR on POSIX,
// TMP on Windows). Also counts heap allocations per buffer once the first chunk is open.
// Timing cannot settle this ratio within 1% on a shared machine, so where valgrind is at hand
// the headline is the ratio of instructions executed by each side once under callgrind (20 s
// of the same PCM, the process running itself with --instructions); the ratio of CPU times
// follows, the median of per-round paired ratios.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <valgrind/callgrind.h>
#define VOICE_BENCH_CALLGRIND 1
#endif

#include "bench/bench_timer.h"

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
constexpr uint32_t kChunkMs = 200;                  // the default chunk interval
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
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return {seconds(user), seconds(kernel)};
#else
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
#endif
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

// Creates (or truncates) `path` and writes `bytes` with one call each; false on failure.
bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
#if defined(_WIN32)
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  return CloseHandle(file) && ok;
#else
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
#endif
}

// The engine's job done bare: the frames of each 200 ms chunk gathered in memory and written
// as its own file, the first with the header, then the 20 ms of silence that the engine's Stop
// writes as the last chunk, coded by a fresh encoder. Returns false when a file failed.
bool RunBareLoopToFiles(const std::vector<uint8_t>& pcm, const std::string& dir, CpuTime* cpu) {
  CpuTime begin = CpuNow();
  SilkFrameEncoder encoder(kRate, voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity);
  const size_t chunk_bytes = kRate / 1000 * 2 * kChunkMs;
  std::vector<uint8_t> chunk(voice::kSilkHeader, voice::kSilkHeader + voice::kSilkHeaderBytes);
  chunk.reserve(64 * 1024);
  char path[1024];
  bool ok = true;
  int index = 0;
  for (size_t pos = 0; pos < pcm.size(); pos += chunk_bytes, ++index) {
    encoder.EncodeFrames(pcm.data() + pos, std::min(chunk_bytes, pcm.size() - pos), &chunk);
    snprintf(path, sizeof path, "%s%cchunk_%04d.silk", dir.c_str(), kSep, index);
    ok = WriteWholeFile(path, chunk) && ok;
    chunk.clear();
  }
  SilkFrameEncoder silent(voice::kSilkPlaceholderRate, voice::kSilkDefaultBitrate,
                          voice::kSilkPlaceholderComplexity);
  const std::vector<uint8_t> silence(silent.frame_bytes(), 0);
  silent.EncodeFrames(silence.data(), silence.size(), &chunk);
  snprintf(path, sizeof path, "%s%cchunk_%04d.silk", dir.c_str(), kSep, index);
  ok = WriteWholeFile(path, chunk) && ok;
  *cpu = CpuNow() - begin;
  return ok;
}

// True when both folders hold the same file names with the same bytes.
bool SameFiles(const TempDir& a, const TempDir& b) {
  std::vector<std::string> names = a.Files();
  if (names != b.Files()) return false;
  for (const std::string& name : names) {
    if (ReadFile(a.path() + kSep + name) != ReadFile(b.path() + kSep + name)) return false;
  }
  return true;
}

#if defined(VOICE_BENCH_CALLGRIND)
constexpr uint32_t kInstructionSeconds = 20;

// Under callgrind (started with --collect-atstart=no): each side once, its instructions alone
// collected and dumped as a part of its own, the loop writing the files first.
int CountInstructionsUnderCallgrind() {
  std::vector<uint8_t> pcm = SpeechPcm(kInstructionSeconds * 1000, kRate, 1, 7);
  {
    TempDir dir;
    CpuTime unused;
    CALLGRIND_TOGGLE_COLLECT;
    RunBareLoopToFiles(pcm, dir.path(), &unused);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("bare loop writing the files");
  }
  {
    TempDir dir;
    CALLGRIND_TOGGLE_COLLECT;
    RunEngine(pcm, dir.path());
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("stream engine");
  }
  return 0;
}

// The instruction total of a callgrind dump; 0 when it has none.
uint64_t DumpInstructions(const std::string& file) {
  std::vector<uint8_t> text = ReadFile(file);
  std::string all(text.begin(), text.end());
  for (const char* key : {"\nsummary: ", "\ntotals: "}) {
    size_t at = all.find(key);
    if (at != std::string::npos) return strtoull(all.c_str() + at + strlen(key), nullptr, 10);
  }
  return 0;
}

// Runs this executable under callgrind with --instructions; false when valgrind is not at
// hand or the run failed. `files` and `engine` get each side's instructions.
bool CountInstructions(uint64_t* files, uint64_t* engine) {
  TempDir dir;
  const std::string out = "--callgrind-out-file=" + dir.path() + "/callgrind.out";
  const std::string log = "--log-file=" + dir.path() + "/valgrind.log";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  const char* argv[] = {"valgrind",
                        "--tool=callgrind",
                        "--collect-atstart=no",
                        out.c_str(),
                        log.c_str(),
                        self,
                        "--instructions",
                        nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "valgrind", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0)
    return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  *files = DumpInstructions(dir.path() + "/callgrind.out.1");
  *engine = DumpInstructions(dir.path() + "/callgrind.out.2");
  return *files != 0 && *engine != 0;
}
#endif

}  // namespace

// The figures of one side over all rounds.
struct Side {
  explicit Side(const char* side_name) : name(side_name) {}
  const char* name;
  std::vector<double> user, system, total;
  void Add(const CpuTime& t) {
    user.push_back(t.user);
    system.push_back(t.system);
    total.push_back(t.Total());
  }
  void Print() const {
    RoundFigures u = Summarize(user), s = Summarize(system), t = Summarize(total);
    printf(
        "  %-30s user %.3f s (min %.3f, max %.3f), system %.4f s (min %.4f, max %.4f), "
        "CPU %.3f s (min %.3f, max %.3f)\n",
        name, u.median, u.min, u.max, s.median, s.min, s.max, t.median, t.min, t.max);
  }
};

int main(int argc, char** argv) {
  // Lines below WARN cost one relaxed load each; the per-chunk INFO lines would only flood
  // the output.
  AudioLogSetLevel(AUDIO_LOG_WARN);
#if defined(VOICE_BENCH_CALLGRIND)
  if (argc > 1 && strcmp(argv[1], "--instructions") == 0) return CountInstructionsUnderCallgrind();
#else
  (void)argc;
  (void)argv;
#endif
  PrintMachine("stream_capture_bench");
  std::vector<uint8_t> pcm = SpeechPcm(kSeconds * 1000, kRate, 1, 7);
  std::vector<uint8_t> bare_out;
  bare_out.reserve(pcm.size());

  // The loop that writes files must write what the engine writes, or it anchors nothing.
  {
    TempDir engine_dir, bare_dir;
    RunEngine(pcm, engine_dir.path());
    CpuTime unused;
    if (!RunBareLoopToFiles(pcm, bare_dir.path(), &unused) || !SameFiles(engine_dir, bare_dir)) {
      fprintf(stderr,
              "stream_capture_bench: the bare loop's chunk files differ from the engine's\n");
      return 1;
    }
    printf(
        "stream_capture_bench: %zu chunk files in %s (the engine's and the bare loop's are the "
        "same bytes)\n",
        engine_dir.Files().size(), engine_dir.path().c_str());
  }

  Side bare("bare SDK encode loop:");
  Side bare_files("bare loop writing the files:");
  Side engine("stream engine:");
  EngineRun last;
  auto run_bare = [&] { bare.Add(RunBareLoop(pcm, &bare_out)); };
  auto run_bare_files = [&] {
    TempDir dir;
    CpuTime t;
    RunBareLoopToFiles(pcm, dir.path(), &t);
    bare_files.Add(t);
  };
  auto run_engine = [&] {
    TempDir dir;
    last = RunEngine(pcm, dir.path());
    engine.Add(last.cpu);
  };
  // Warm-up of every side, not counted.
  RunBareLoop(pcm, &bare_out);
  {
    TempDir dir;
    CpuTime unused;
    RunBareLoopToFiles(pcm, dir.path(), &unused);
  }
  {
    TempDir dir;
    RunEngine(pcm, dir.path());
  }
  // Each round runs the three sides in another order, so that none always runs first.
  const std::function<void()> sides[3] = {run_bare, run_bare_files, run_engine};
  for (int i = 0; i < kRuns; ++i) {
    for (int k = 0; k < 3; ++k) sides[(i + (i % 2 == 0 ? k : 3 - k)) % 3]();
  }
  printf(
      "stream_capture_bench: %u s of 16 kHz mono PCM in 10 ms buffers, %d rounds in rotating "
      "order\n",
      kSeconds, kRuns);
  bare.Print();
  bare_files.Print();
  engine.Print();
#if defined(VOICE_BENCH_CALLGRIND)
  uint64_t files_instructions = 0;
  uint64_t engine_instructions = 0;
  if (CountInstructions(&files_instructions, &engine_instructions)) {
    printf(
        "  instructions, engine/bare loop writing the files: %.5fx (callgrind, %u s of the PCM: "
        "engine %llu, "
        "loop %llu; goal <= 1.01x)\n",
        static_cast<double>(engine_instructions) / static_cast<double>(files_instructions),
        kInstructionSeconds, static_cast<unsigned long long>(engine_instructions),
        static_cast<unsigned long long>(files_instructions));
  } else {
    printf("  instructions: not counted (valgrind not at hand or its run failed)\n");
  }
#else
  printf("  instructions: not counted on this system (no callgrind)\n");
#endif
  // Each round's own ratio: the sides of a round ran within seconds of each other, so a
  // machine that is slower for a while slows both.
  const PairedFigures paired = Pair(engine.total, bare_files.total);
  printf("  CPU time, system time included, engine/bare loop writing the files: ");
  PrintRatio(paired);
  printf(" (goal <= 1.01x)\n");
  printf("  CPU time, engine/bare loop without files: ");
  PrintRatio(Pair(engine.total, bare.total));
  printf("; the files alone, loop writing them/loop without: ");
  PrintRatio(Pair(bare_files.total, bare.total));
  printf("\n");
  if (kCountsAllocations) {
    const AllocationCount& a = last.allocations;
    printf(
        "  heap allocations after the first chunk file opened: %u buffers, "
        "%llu allocations in the %u buffers that closed or opened a chunk file, "
        "%llu in the other %u buffers\n",
        a.buffers, static_cast<unsigned long long>(a.chunk_allocations), a.chunk_buffers,
        static_cast<unsigned long long>(a.other_allocations), a.buffers - a.chunk_buffers);
  } else {
    printf("  heap allocation count: not available on this C library\n");
  }
  return 0;
}
