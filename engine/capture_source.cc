/*
 * Supplies captured PCM from a generated tone, silence, a WAV file or the default input device,
 * behind one pull-style Read. OpenCaptureSource picks the source from the config and fixes its
 * output format; the caller then asks for interleaved frames repeatedly. Each source keeps its own
 * position between calls, without locking. Only the device source reports that it is paced by its
 * reads; the others return at once.
 */
#include "engine/capture_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/audio_device.h"
#include "engine/pcm_convert.h"
#include "engine/wav_file.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A sine at a third of full scale with a little noise, the same on every channel.
class ToneSource : public CaptureSource {
 public:
  ToneSource(double hz, int32_t rate, int32_t channels)
      : step_(kTwoPi * hz / rate), channels_(channels) {}

  int64_t Read(int16_t* out, size_t frames) override {
    for (size_t f = 0; f < frames; ++f) {
      // Unsigned arithmetic wraps at 32 bits, so the sequence is the same in every run. Bits 16 to
      // 23 give noise from -128 to 127, which keeps the sum within about 10128, well inside 16
      // bits.
      noise_ = noise_ * 1664525u + 1013904223u;
      const double noise = static_cast<int32_t>(noise_ >> 16 & 0xFF) - 128;
      const int16_t v = static_cast<int16_t>(std::lround(10000.0 * std::sin(phase_) + noise));
      // Wrapping at one turn keeps the phase small, so a long recording loses no precision; 1000
      // Hz at 16000 Hz advances a sixteenth of a turn per frame.
      phase_ = std::fmod(phase_ + step_, kTwoPi);
      for (int32_t c = 0; c < channels_; ++c) out[f * channels_ + c] = v;
    }
    return static_cast<int64_t>(frames);
  }

 private:
  double phase_ = 0.0;
  double step_;
  int32_t channels_;
  uint32_t noise_ = 12345;
};

class SilenceSource : public CaptureSource {
 public:
  explicit SilenceSource(int32_t channels) : channels_(channels) {}
  int64_t Read(int16_t* out, size_t frames) override {
    std::memset(out, 0, frames * channels_ * sizeof(int16_t));
    return static_cast<int64_t>(frames);
  }

 private:
  int32_t channels_;
};

// The samples of a WAV file in the output format, from the first one to the last.
class FileSource : public CaptureSource {
 public:
  FileSource(std::vector<int16_t> pcm, int32_t channels)
      : pcm_(std::move(pcm)), channels_(channels) {}

  int64_t Read(int16_t* out, size_t frames) override {
    // Counts whole frames only: 7 stereo samples give 3 frames, then 0, and the odd sample is not
    // delivered.
    const size_t left = (pcm_.size() - next_) / channels_;
    const size_t n = std::min(frames, left);
    // An empty file has no samples, and no storage, to copy from.
    if (n > 0) std::memcpy(out, pcm_.data() + next_, n * channels_ * sizeof(int16_t));
    next_ += n * channels_;
    return static_cast<int64_t>(n);
  }

 private:
  std::vector<int16_t> pcm_;
  // Counts samples, not frames, across all channels.
  size_t next_ = 0;
  int32_t channels_;
};

class DeviceSource : public CaptureSource {
 public:
  explicit DeviceSource(std::unique_ptr<AudioInputStream> stream) : stream_(std::move(stream)) {}
  int64_t Read(int16_t* out, size_t frames) override {
    // All or nothing: a failed read gives -1, not a partial count.
    return stream_->Read(out, frames) ? static_cast<int64_t>(frames) : -1;
  }
  bool PacedByDevice() const override { return true; }
  bool TakeDefaultDeviceChange() override { return stream_->TakeDefaultDeviceChange(); }

 private:
  std::unique_ptr<AudioInputStream> stream_;
};

}  // namespace

// `error` is meaningful only when null is returned, since it holds E_FAIL even after a tone,
// silence or file source opens.
std::unique_ptr<CaptureSource> OpenCaptureSource(const EngineConfig& config, int32_t rate,
                                                 int32_t channels, size_t frames_per_buffer,
                                                 HRESULT* error) {
  *error = E_FAIL;
  switch (config.source) {
    case CaptureSourceKind::kTone:
      return std::make_unique<ToneSource>(config.tone_hz, rate, channels);
    case CaptureSourceKind::kSilence:
      return std::make_unique<SilenceSource>(channels);
    case CaptureSourceKind::kFile: {
      WavData wav;
      if (!ReadWavFile(config.file_path, &wav)) return nullptr;
      // Converts the whole file up front, so Read only copies.
      return std::make_unique<FileSource>(
          ConvertPcm(wav.samples, wav.sample_rate, wav.channels, rate, channels), channels);
    }
    case CaptureSourceKind::kDevice: {
      auto stream = OpenAudioInput(rate, channels, frames_per_buffer, error);
      if (!stream) return nullptr;
      return std::make_unique<DeviceSource>(std::move(stream));
    }
  }
  return nullptr;
}
