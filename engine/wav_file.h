// 16-bit PCM WAV files: a streaming writer and a whole-file reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes a RIFF PCM16 file; the header's sizes are filled in by Close.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { Close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path /* I */, int32_t sample_rate /* I */, int32_t channels /* I */);
  bool Write(const int16_t* samples /* I */, size_t count /* I */);
  // Patches the RIFF and data sizes and closes the file.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  uint32_t data_bytes_ = 0;
  int32_t rate_and_channels_[2] = {0, 0};
};

struct WavData {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;  // Interleaved.
};

// Reads a PCM16 WAV file; returns false for anything else or a damaged file.
bool ReadWavFile(const std::string& path /* I */, WavData* out /* O */);

