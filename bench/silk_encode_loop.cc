// The anchor of bench/stream_capture_js.bench.js: encodes a raw 16 kHz mono PCM file in a bare
// SDK loop with the chunk engine's settings and prints the best user and system CPU seconds of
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

#include "SKP_Silk_SDK_API.h"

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

// One continuous encode in 20 ms frames; the packets go to `out` as length and bytes.
void Encode(const std::vector<short>& pcm, std::vector<unsigned char>* out) {
  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  std::vector<unsigned char> state(static_cast<size_t>(size));
  SKP_SILK_SDK_EncControlStruct control = {};
  SKP_Silk_SDK_InitEncoder(state.data(), &control);
  control.API_sampleRate = 16000;
  control.maxInternalSampleRate = 16000;
  control.packetSize = 320;
  control.bitRate = 25000;
  control.complexity = 2;
  out->clear();
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    unsigned char packet[250];
    SKP_int16 n = sizeof packet;
    if (SKP_Silk_SDK_Encode(state.data(), &control, &pcm[at], 320, packet, &n) == 0 && n > 0) {
      out->push_back(static_cast<unsigned char>(n & 0xFF));
      out->push_back(static_cast<unsigned char>(n >> 8));
      out->insert(out->end(), packet, packet + n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: silk_encode_loop <pcm file> <runs>\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  std::vector<short> pcm;
  short sample;
  while (std::fread(&sample, sizeof sample, 1, file) == 1) pcm.push_back(sample);
  std::fclose(file);

  std::vector<unsigned char> out;
  out.reserve(pcm.size());
  Cpu best = {1e9, 1e9};
  double best_total = 1e9;
  for (int run = 0; run < std::atoi(argv[2]); ++run) {
    const Cpu begin = ProcessCpu();
    Encode(pcm, &out);
    const Cpu end = ProcessCpu();
    const Cpu used = {end.user - begin.user, end.system - begin.system};
    if (used.user + used.system < best_total) best_total = used.user + used.system, best = used;
  }
  std::printf("{\"user\":%.6f,\"system\":%.6f,\"bytes\":%zu}\n", best.user, best.system, out.size());
  return 0;
}
