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

// What playback takes from a WAV file: rates and channel counts a device can play, and at
// most 2 GiB of samples (with the lowest rate still below 2^31 ms of sound).
constexpr uint32_t kWavMinRate = 1000;
constexpr uint32_t kWavMaxRate = 768000;
constexpr uint16_t kWavMaxChannels = 8;
constexpr uint64_t kWavMaxDataBytes = 0x7FFFFFFF;

// Reads a PCM16 WAV file: its header first, then only the format and the data chunk, from a
// regular file only. Returns false for anything else, a damaged file, a format outside the
// limits above, more samples than kWavMaxDataBytes, or memory that runs out; it never throws.
bool ReadWavFile(const std::string& path /* I */, WavData* out /* O */);
