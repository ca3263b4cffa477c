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
  if (sc->wave_buffer_ == nullptr || sc->window_size_ == 0) return;
  int16_t peak = sc->window_peak_;
  uint32_t fill = sc->window_fill_;
  const uint32_t window = sc->window_size_;
  const uint32_t samples = size / 2;
  for (uint32_t i = 0; i < samples; ++i) {
    int32_t sample = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    int32_t a = sample < 0 ? -sample : sample;
    if (a > 32767) a = 32767;
    if (a > peak) peak = static_cast<int16_t>(a);
    fill += 2;
    if (fill < window) continue;
    if (sc->wave_count_ >= sc->wave_capacity_ && !GrowWaveBuffer(sc)) {
      break;  // the rest of this buffer is not folded in; later buffers try again
    }
    sc->wave_buffer_[sc->wave_count_++] = PeakToValue(peak);
    peak = 0;
    fill = 0;
  }
  sc->window_peak_ = peak;
  sc->window_fill_ = fill;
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
