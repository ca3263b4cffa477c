/*
 * Converts interleaved 16-bit PCM between channel counts, sample rates and sample encodings, and
 * applies gain. Both the whole-buffer and the stream path mix channels first and then resample by
 * linear interpolation. The stream path carries its last mixed frame and running frame counters
 * from call to call, so pieces of a stream must arrive in order and Reset begins a new one.
 */
#include "engine/pcm_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Mixes or spreads `frames` frames from `from` channels to `to` channels.
void MixChannels(const int16_t* in, size_t frames, int32_t from, int32_t to, int16_t* out) {
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* src = &in[f * from];
    int16_t* dst = &out[f * to];
    if (to == 1) {
      // The 32-bit sum holds what would overflow 16 bits; the average truncates toward zero, so
      // 100 and 201 give 150.
      int32_t sum = 0;
      for (int32_t c = 0; c < from; ++c) sum += src[c];
      dst[0] = static_cast<int16_t>(sum / from);
    } else {
      // Output channels past the source's last repeat that one, so mono fills both stereo sides;
      // surplus source channels are dropped.
      for (int32_t c = 0; c < to; ++c) dst[c] = src[std::min(c, from - 1)];
    }
  }
}

int16_t Interpolate(int16_t a, int16_t b, double t) {
  return static_cast<int16_t>(std::lround(a * (1.0 - t) + b * t));
}

std::vector<int16_t> ConvertChannels(const std::vector<int16_t>& in, int32_t from, int32_t to) {
  const size_t frames = in.size() / static_cast<size_t>(from);
  std::vector<int16_t> out(frames * static_cast<size_t>(to));
  MixChannels(in.data(), frames, from, to, out.data());
  return out;
}

std::vector<int16_t> ConvertRate(const std::vector<int16_t>& in, int32_t channels, int32_t from,
                                 int32_t to) {
  const size_t in_frames = in.size() / static_cast<size_t>(channels);
  if (in_frames == 0) return {};
  // Multiplied in 64 bits before dividing: 441 frames from 44100 to 16000 Hz give 160.
  const size_t out_frames =
      static_cast<size_t>(static_cast<uint64_t>(in_frames) * static_cast<uint64_t>(to) / from);
  std::vector<int16_t> out(out_frames * static_cast<size_t>(channels));
  const double step = static_cast<double>(from) / to;
  for (size_t f = 0; f < out_frames; ++f) {
    const double position = f * step;
    const size_t i = static_cast<size_t>(position);
    // The last frame has no successor and is paired with itself. Doubling the rate of 3 frames
    // puts output 5 at position 2.5, where i and j are both 2.
    const size_t j = std::min(i + 1, in_frames - 1);
    const double t = position - i;
    for (int32_t c = 0; c < channels; ++c) {
      out[f * channels + c] = Interpolate(in[i * channels + c], in[j * channels + c], t);
    }
  }
  return out;
}

}  // namespace

std::vector<int16_t> ConvertPcm(const std::vector<int16_t>& in, int32_t in_rate,
                                int32_t in_channels, int32_t out_rate, int32_t out_channels) {
  std::vector<int16_t> pcm =
      in_channels == out_channels ? in : ConvertChannels(in, in_channels, out_channels);
  // The channels are already mixed here, so the resampler takes the output count.
  if (in_rate != out_rate) pcm = ConvertRate(pcm, out_channels, in_rate, out_rate);
  return pcm;
}

void PcmStreamConverter::Reset(int32_t in_rate, int32_t in_channels, int32_t out_rate,
                               int32_t out_channels) {
  in_rate_ = in_rate;
  out_rate_ = out_rate;
  in_channels_ = in_channels;
  out_channels_ = out_channels;
  previous_.clear();
  consumed_ = 0;
  produced_ = 0;
}

// Output frame n lies at input frame n * in_rate / out_rate, kept as an exact
// fraction so that long streams do not drift.
void PcmStreamConverter::Convert(const int16_t* in, size_t frames, std::vector<int16_t>* out) {
  if (frames == 0) return;
  const int32_t ch = out_channels_;
  mixed_.resize(frames * ch);
  MixChannels(in, frames, in_channels_, ch, mixed_.data());
  if (in_rate_ == out_rate_) {
    out->insert(out->end(), mixed_.begin(), mixed_.end());
    return;
  }
  const uint64_t last = consumed_ + frames - 1;  // The last input frame available.
  const auto frame = [&](uint64_t index) {
    // An index below consumed_ can only be the previous call's last frame, because the loop stops
    // no earlier than that frame; one saved frame is therefore enough.
    return index < consumed_ ? previous_.data() : &mixed_[(index - consumed_) * ch];
  };
  for (;;) {
    const uint64_t at = produced_ * static_cast<uint64_t>(in_rate_);
    const uint64_t i = at / out_rate_;
    // Interpolation needs frame i + 1, so output stops here until more input comes. From 16000 to
    // 48000 Hz, a first call with 160 frames yields 477; output 477 lies at input 159 and waits
    // for frame 160.
    if (i + 1 > last) break;
    const double t = static_cast<double>(at % out_rate_) / out_rate_;
    const int16_t* a = frame(i);
    const int16_t* b = frame(i + 1);
    for (int32_t c = 0; c < ch; ++c) out->push_back(Interpolate(a[c], b[c], t));
    ++produced_;
  }
  previous_.assign(mixed_.end() - ch, mixed_.end());
  consumed_ += frames;
}

size_t PcmEncodingBytes(PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::kInt16:
      return 2;
    case PcmEncoding::kInt24:
      return 3;
    case PcmEncoding::kInt32:
      return 4;
    case PcmEncoding::kFloat32:
      return 4;
  }
  return 2;
}

// Samples are little-endian, as on every target.
void DecodeToInt16(const uint8_t* in, PcmEncoding encoding, size_t count, int16_t* out) {
  const size_t width = PcmEncodingBytes(encoding);
  for (size_t i = 0; i < count; ++i, in += width) {
    switch (encoding) {
      case PcmEncoding::kFloat32: {
        float v;
        std::memcpy(&v, in, sizeof(v));
        // Full scale 1.0 becomes 32768 and is clamped to 32767. NaN would pass through the clamp,
        // so it becomes silence first.
        const float scaled = std::isnan(v) ? 0.0f : std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::lround(scaled));
        break;
      }
      default:  // The top two bytes of an integer sample.
        out[i] = static_cast<int16_t>(in[width - 2] | in[width - 1] << 8);
    }
  }
}

void EncodeFromInt16(const int16_t* in, size_t count, PcmEncoding encoding, uint8_t* out) {
  const size_t width = PcmEncodingBytes(encoding);
  for (size_t i = 0; i < count; ++i, out += width) {
    if (encoding == PcmEncoding::kFloat32) {
      // Dividing by the same 32768 that decoding multiplies by makes the round trip exact.
      const float v = in[i] / 32768.0f;
      std::memcpy(out, &v, sizeof(v));
      continue;
    }
    const uint16_t bits = static_cast<uint16_t>(in[i]);
    // The sample goes into the top bytes with zeros below: 0x1234 becomes 0x123400 in 24 bits. For
    // 16 bits nothing is cleared.
    std::memset(out, 0, width - 2);
    out[width - 2] = static_cast<uint8_t>(bits & 0xFF);
    out[width - 1] = static_cast<uint8_t>(bits >> 8);
  }
}

void ApplyGain(int16_t* samples, size_t count, float gain) {
  if (gain == 1.0f) return;
  for (size_t i = 0; i < count; ++i) {
    const float v = samples[i] * gain;
    // Clamped while still a float, since casting an out-of-range value is undefined; 20000 at gain
    // 2 becomes 32767.
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}
