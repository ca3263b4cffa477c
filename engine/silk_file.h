// SILK stream files: the 10-byte header, then per packet a 2-byte
// little-endian length and the packet's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// True for the input rates the SILK encoder accepts.
bool SilkRateSupported(int32_t sample_rate /* I */);

// Encodes mono PCM in 20 ms frames into a SILK file.
class SilkWriter {
 public:
  SilkWriter() = default;
  ~SilkWriter() { Close(); }
  SilkWriter(const SilkWriter&) = delete;
  SilkWriter& operator=(const SilkWriter&) = delete;

  bool Open(const std::string& path /* I */, int32_t sample_rate /* I */);
  bool Write(const int16_t* mono /* I */, size_t count /* I */);
  // Pads the last partial frame with silence, writes it and closes the file.
  bool Close();

 private:
  bool EncodeFrame(const int16_t* frame /* I */);

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> encoder_;
  std::vector<int16_t> pending_;
  size_t frame_samples_ = 0;
  int32_t sample_rate_ = 0;
  bool ok_ = true;
};

// Decodes a SILK file (header with or without the leading 0x02) to mono PCM at
// `sample_rate`; returns false when the file is missing or not SILK.
bool DecodeSilkFile(const std::string& path /* I */, int32_t sample_rate /* I */,
                    std::vector<int16_t>* out /* O */);
