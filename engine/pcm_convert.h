// Sample rate, channel and sample encoding conversion of interleaved PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Converts a whole signal: channels are mixed down to mono by averaging, or
// spread from fewer channels by repeating the last one; the rate is changed by
// linear interpolation. Returns the input unchanged when the formats match.
std::vector<int16_t> ConvertPcm(const std::vector<int16_t>& in /* I */, int32_t in_rate /* I */,
                                int32_t in_channels /* I */, int32_t out_rate /* I */,
                                int32_t out_channels /* I */);

// The same conversion for a signal that arrives in pieces of any size: the
// interpolation goes on across the pieces, so their concatenation converts as
// one signal and no frames are lost at the joins.
class PcmStreamConverter {
 public:
  void Reset(int32_t in_rate /* I */, int32_t in_channels /* I */, int32_t out_rate /* I */,
             int32_t out_channels /* I */);
  // Appends the converted frames of `frames` input frames to `out`.
  void Convert(const int16_t* in /* I */, size_t frames /* I */,
               std::vector<int16_t>* out /* I/O */);

 private:
  int32_t in_rate_ = 1;
  int32_t out_rate_ = 1;
  int32_t in_channels_ = 1;
  int32_t out_channels_ = 1;
  std::vector<int16_t> mixed_;     // The piece at the output channel count.
  std::vector<int16_t> previous_;  // The last frame of the piece before.
  uint64_t consumed_ = 0;          // Input frames before the current piece.
  uint64_t produced_ = 0;          // Output frames so far.
};

// How a device's samples are stored.
enum class PcmEncoding { kInt16, kInt24, kInt32, kFloat32 };

// Bytes per sample of an encoding.
size_t PcmEncodingBytes(PcmEncoding encoding /* I */);

// Converts `count` samples to or from 16-bit ones: wider integers keep their top
// 16 bits, floats in -1..1 are scaled and clipped.
void DecodeToInt16(const uint8_t* in /* I */, PcmEncoding encoding /* I */, size_t count /* I */,
                   int16_t* out /* O */);
void EncodeFromInt16(const int16_t* in /* I */, size_t count /* I */, PcmEncoding encoding /* I */,
                     uint8_t* out /* O */);

// Scales samples by `gain`, clipping to the 16-bit range.
void ApplyGain(int16_t* samples /* I/O */, size_t count /* I */, float gain /* I */);
