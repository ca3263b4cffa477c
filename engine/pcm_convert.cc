#include "engine/pcm_convert.h"

#include <algorithm>
#include <cmath>

namespace {

std::vector<int16_t> ConvertChannels(const std::vector<int16_t>& in, int32_t from, int32_t to) {
  const size_t frames = in.size() / static_cast<size_t>(from);
  std::vector<int16_t> out(frames * static_cast<size_t>(to));
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* src = &in[f * from];
    int16_t* dst = &out[f * to];
    if (to == 1) {
      int32_t sum = 0;
      for (int32_t c = 0; c < from; ++c) sum += src[c];
      dst[0] = static_cast<int16_t>(sum / from);
    } else {
      for (int32_t c = 0; c < to; ++c) dst[c] = src[std::min(c, from - 1)];
    }
  }
  return out;
}

std::vector<int16_t> ConvertRate(const std::vector<int16_t>& in, int32_t channels, int32_t from,
                                 int32_t to) {
  const size_t in_frames = in.size() / static_cast<size_t>(channels);
  if (in_frames == 0) return {};
  const size_t out_frames =
      static_cast<size_t>(static_cast<uint64_t>(in_frames) * static_cast<uint64_t>(to) / from);
  std::vector<int16_t> out(out_frames * static_cast<size_t>(channels));
  const double step = static_cast<double>(from) / to;
  for (size_t f = 0; f < out_frames; ++f) {
    const double position = f * step;
    const size_t i = static_cast<size_t>(position);
    const size_t j = std::min(i + 1, in_frames - 1);
    const double t = position - i;
    for (int32_t c = 0; c < channels; ++c) {
      const double v = in[i * channels + c] * (1.0 - t) + in[j * channels + c] * t;
      out[f * channels + c] = static_cast<int16_t>(std::lround(v));
    }
  }
  return out;
}

}  // namespace

std::vector<int16_t> ConvertPcm(const std::vector<int16_t>& in, int32_t in_rate, int32_t in_channels,
                                int32_t out_rate, int32_t out_channels) {
  std::vector<int16_t> pcm =
      in_channels == out_channels ? in : ConvertChannels(in, in_channels, out_channels);
  if (in_rate != out_rate) pcm = ConvertRate(pcm, out_channels, in_rate, out_rate);
  return pcm;
}

void ApplyGain(int16_t* samples, size_t count, float gain) {
  if (gain == 1.0f) return;
  for (size_t i = 0; i < count; ++i) {
    const float v = samples[i] * gain;
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}
