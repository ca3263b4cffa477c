// Writes a SILK file for the playback tests: `voice_silk_fixture <path> <milliseconds>`
// encodes a 440 Hz tone at 16 kHz. The path should be ASCII: it is opened as given.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/silk_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: voice_silk_fixture <path> <milliseconds>\n");
    return 2;
  }
  constexpr int32_t kRate = 16000;
  const long ms = std::strtol(argv[2], nullptr, 10);
  std::vector<int16_t> pcm(static_cast<size_t>(ms > 0 ? ms : 0) * kRate / 1000);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * i / kRate));
  }
  SilkWriter writer;
  if (!writer.Open(argv[1], kRate) || !writer.Write(pcm.data(), pcm.size()) || !writer.Close()) {
    std::fprintf(stderr, "voice_silk_fixture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
