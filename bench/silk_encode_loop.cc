// The anchor of bench/stream_capture_js.bench.js: encodes a raw 16 kHz mono PCM file in a bare
// SDK loop with the chunk files' settings and prints the best user and system CPU seconds of
// `runs` runs as JSON.
//
//   silk_encode_loop <pcm file> <runs>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "stream/silk_format.h"
#include "test/native/stream/stream_test_support.h"

namespace {

struct Cpu {
  double user = 0;
  double system = 0;
};

Cpu ProcessCpu() {
  Cpu cpu;
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  cpu.user = seconds(user);
  cpu.system = seconds(kernel);
#else
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  cpu.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  cpu.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
#endif
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: silk_encode_loop <pcm file> <runs>\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  std::vector<uint8_t> pcm;
  for (int c; (c = std::fgetc(file)) != EOF;) pcm.push_back(static_cast<uint8_t>(c));
  std::fclose(file);

  std::vector<uint8_t> out;
  out.reserve(pcm.size());
  Cpu best = {1e9, 1e9};
  double best_total = 1e9;
  for (int run = 0; run < std::atoi(argv[2]); ++run) {
    const Cpu begin = ProcessCpu();
    SilkFrameEncoder encoder(16000, voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity);
    out.clear();
    encoder.EncodeFrames(pcm.data(), pcm.size(), &out);
    const Cpu end = ProcessCpu();
    const Cpu used = {end.user - begin.user, end.system - begin.system};
    if (used.user + used.system < best_total) best_total = used.user + used.system, best = used;
  }
  std::printf("{\"user\":%.6f,\"system\":%.6f,\"bytes\":%zu}\n", best.user, best.system,
              out.size());
  return 0;
}
