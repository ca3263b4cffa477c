// The SILK file format and the encoder settings, shared by the chunk writer, the reference
// engine and the tests: an optional 10-byte header (0x02 and "#!SILK_V3"), then frames of a
// 2-byte little-endian signed length and one packet of 20 ms. There is no end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SKP_Silk_control.h"

namespace voice {

constexpr uint32_t kSilkHeaderBytes = 10;
inline constexpr uint8_t kSilkHeader[kSilkHeaderBytes] = {0x02, '#', '!', 'S', 'I',
                                                          'L',  'K', '_', 'V', '3'};
constexpr uint32_t kSilkFramePrefixBytes = 2;
// Largest packet of one 20 ms frame; the chunk writer's output buffer has this size.
constexpr int16_t kSilkMaxPacketBytes = 250;

// Encoder settings of recordings unless the caller sets others.
constexpr int32_t kSilkDefaultBitrate = 25000;
constexpr int32_t kSilkDefaultComplexity = 2;
// The highest internal rate the encoder takes (8000, 12000, 16000 and 24000 Hz are valid).
constexpr int32_t kSilkMaxInternalRate = 24000;

// Silent placeholder frames are always coded with these, whatever the recording's rate.
constexpr int32_t kSilkPlaceholderRate = 16000;
constexpr int32_t kSilkPlaceholderComplexity = 0;

inline void PutSilkFrameLength(int16_t length, uint8_t* out /* O: 2 bytes */) {
  out[0] = static_cast<uint8_t>(length & 0xFF);
  out[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
}

inline int16_t GetSilkFrameLength(const uint8_t* in /* I: 2 bytes */) {
  return static_cast<int16_t>(in[0] | (in[1] << 8));
}

// Length of the header at the start of `bytes`: 10, 9 for files of writers that leave out the
// 0x02, or 0 when they do not start with one.
inline uint32_t SilkHeaderLength(const uint8_t* bytes, size_t count) {
  if (count >= kSilkHeaderBytes && memcmp(bytes, kSilkHeader, kSilkHeaderBytes) == 0) {
    return kSilkHeaderBytes;
  }
  if (count >= kSilkHeaderBytes - 1 && memcmp(bytes, kSilkHeader + 1, kSilkHeaderBytes - 1) == 0) {
    return kSilkHeaderBytes - 1;
  }
  return 0;
}

// Length of the longest start of `bytes` that holds an optional header and whole frames only.
inline size_t SilkWholeFrameBytes(const uint8_t* bytes, size_t count) {
  size_t at = SilkHeaderLength(bytes, count);
  while (at + kSilkFramePrefixBytes <= count) {
    const int16_t length = GetSilkFrameLength(bytes + at);
    if (length <= 0 || at + kSilkFramePrefixBytes + static_cast<size_t>(length) > count) break;
    at += kSilkFramePrefixBytes + static_cast<size_t>(length);
  }
  return at;
}

// Samples per encoder call: 20 ms, 320 at 16000 Hz and 882 at 44100 Hz.
constexpr int32_t SilkPacketSamples(int32_t sample_rate) { return (sample_rate / 100) * 2; }

// Writes the eight control fields after SKP_Silk_SDK_InitEncoder: 20 ms packets, no packet
// loss, no in-band FEC, no DTX.
inline void SetSilkEncoderControl(SKP_SILK_SDK_EncControlStruct* control, /* O */
                                  int32_t sample_rate,                    /* I */
                                  int32_t max_internal_rate,              /* I */
                                  int32_t bitrate,                        /* I */
                                  int32_t complexity) {                   /* I */
  control->API_sampleRate = sample_rate;
  control->maxInternalSampleRate = max_internal_rate;
  control->packetSize = SilkPacketSamples(sample_rate);
  control->bitRate = bitrate;
  control->packetLossPercentage = 0;
  control->complexity = complexity;
  control->useInBandFEC = 0;
  control->useDTX = 0;
}

}  // namespace voice
