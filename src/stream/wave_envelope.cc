// The waveform: one byte per 10 ms window, the window's peak scaled to 0..255, collected in
// batches that follow the chunks or run at their own interval.
#include <cstdlib>
#include <cstring>

#include "logging/audio_log.h"
#include "stream/stream_capture_internal.h"

namespace {

constexpr uint32_t kInitialWaveCapacity = 128;
constexpr uint32_t kMinimumGrownCapacity = 64;
constexpr uint32_t kDefaultWindowBytes = 320;

uint8_t PeakToValue(int16_t peak) {
  return static_cast<uint8_t>(static_cast<double>(peak) / 32767.0 * 255.0);
}

// Doubles the wave buffer; false when the allocation fails.
bool GrowWaveBuffer(StreamCapture* sc) {
  uint32_t capacity = sc->wave_capacity_ * 2;
  if (capacity < kMinimumGrownCapacity) capacity = kMinimumGrownCapacity;
  uint8_t* grown = static_cast<uint8_t*>(calloc(capacity, 1));
  if (grown == nullptr) return false;
  memcpy(grown, sc->wave_buffer_, sc->wave_count_);
  free(sc->wave_buffer_);
  sc->wave_buffer_ = grown;
  sc->wave_capacity_ = capacity;
  return true;
}

// The window being filled, kept in locals while a buffer is folded in.
struct WindowState {
  int16_t peak;
  uint32_t fill;
};

// The largest |sample| of `count` 16-bit little-endian samples and `peak`, with -32768
// counted as 32767. A plain loop over the run, so that the compiler vectorises it.
int16_t PeakOf(const uint8_t* bytes, uint32_t count, int16_t peak) {
  int32_t top = peak;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t sample = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const int32_t a = sample < 0 ? -sample : sample;
    top = a > top ? a : top;
  }
  return static_cast<int16_t>(top > 32767 ? 32767 : top);
}

// Folds `count` whole samples into the window, a window's run at a time, and stores each
// window's value as it completes; false when the wave buffer was full and could not grow
// (the rest of the samples are left out).
bool FoldSamples(StreamCapture* sc, WindowState* window, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    // Samples that complete the window: the fill grows by 2 a sample until it reaches the size.
    const uint32_t missing = (sc->window_size_ - window->fill + 1) / 2;
    const uint32_t run = count < missing ? count : missing;
    window->peak = PeakOf(bytes, run, window->peak);
    window->fill += 2 * run;
    bytes += 2 * run;
    count -= run;
    if (window->fill < sc->window_size_) return true;
    if (sc->wave_count_ >= sc->wave_capacity_ && !GrowWaveBuffer(sc)) return false;
    sc->wave_buffer_[sc->wave_count_++] = PeakToValue(window->peak);
    window->peak = 0;
    window->fill = 0;
  }
  return true;
}

void DeliverBatch(StreamCapture* sc, int32_t index) {
  StreamWaveInfo info = {index, sc->wave_buffer_, sc->wave_count_};
  sc->wave_callback_(&info, sc->wave_user_);
}

}  // namespace

void SetupWave(StreamCapture* sc) {
  const StreamCaptureConfig& config = sc->config_;
  if (config.wave_interval >= 1) {
    sc->wave_interval_bytes_ = StreamBytesForMs(config.wave_interval, config);
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG,
                  "Start: 声纹独立间隔已启用, wave_interval=%dms, wave_interval_bytes=%u",
                  config.wave_interval, sc->wave_interval_bytes_);
  } else {
    sc->wave_interval_bytes_ = 0;
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Start: 声纹跟随 chunk 间隔");
  }
  sc->wave_fill_ = 0;
  sc->wave_index_ = 0;
  sc->wave_carry_ = false;
  sc->window_size_ = StreamBytesForMs(10, config);
  if (sc->window_size_ == 0) sc->window_size_ = kDefaultWindowBytes;

  free(sc->wave_buffer_);
  sc->wave_capacity_ = kInitialWaveCapacity;
  sc->wave_buffer_ = static_cast<uint8_t*>(calloc(kInitialWaveCapacity, 1));
  sc->wave_count_ = 0;
  sc->window_peak_ = 0;
  sc->window_fill_ = 0;
}

void UpdateWaveEnvelope(StreamCapture* sc, const uint8_t* data, uint32_t size) {
  if (sc->wave_buffer_ == nullptr || sc->window_size_ == 0 || size == 0) return;
  WindowState window = {sc->window_peak_, sc->window_fill_};
  // A byte carried from the previous buffer starts this one's first sample.
  uint32_t pos = 0;
  bool stored = true;
  if (sc->wave_carry_) {
    const uint8_t first[2] = {sc->wave_carry_byte_, data[0]};
    stored = FoldSamples(sc, &window, first, 1);
    pos = 1;
  }
  const uint32_t samples = (size - pos) / 2;
  // A failed growth leaves the rest of this buffer out; later buffers try again.
  if (stored) FoldSamples(sc, &window, data + pos, samples);
  sc->window_peak_ = window.peak;
  sc->window_fill_ = window.fill;
  // The carry follows the byte count alone, so later buffers stay aligned either way.
  const uint32_t whole_end = pos + samples * 2;
  sc->wave_carry_ = whole_end < size;
  if (sc->wave_carry_) sc->wave_carry_byte_ = data[size - 1];
}

void FlushWaveCallback(StreamCapture* sc) {
  if (sc->wave_callback_ != nullptr && sc->wave_count_ > 0) {
    AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG, "FlushWaveCallback: wave#%d, wave_count=%u",
                  sc->wave_index_, sc->wave_count_);
    DeliverBatch(sc, sc->wave_index_);
  }
  sc->wave_index_ += 1;
  ResetWaveBatch(sc);
  sc->wave_fill_ = 0;
}

void DeliverFollowBatch(StreamCapture* sc) {
  if (sc->wave_callback_ != nullptr && sc->wave_count_ > 0) DeliverBatch(sc, sc->chunk_index_);
}

void ResetWaveBatch(StreamCapture* sc) {
  sc->wave_count_ = 0;
  sc->window_peak_ = 0;
  sc->window_fill_ = 0;
}

void FreeWave(StreamCapture* sc) {
  free(sc->wave_buffer_);
  sc->wave_buffer_ = nullptr;
  sc->wave_capacity_ = 0;
  sc->wave_count_ = 0;
}
