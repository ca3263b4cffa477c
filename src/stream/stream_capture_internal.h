// The engine record shared by the engine, its chunk file writer and its waveform.
// Every function declared here runs with the engine lock held unless it says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SKP_Silk_control.h"
#include "stream/silk_format.h"
#include "stream/stream_capture.h"
#include "stream/stream_file.h"

// Tag of every log line of the engine.
#define STREAM_TAG "StreamCapture"

// Size of the path field, terminator included.
constexpr uint32_t kChunkPathSize = 1024;
// Buffer of the open chunk file, owned by the record so that nothing is allocated per chunk.
// It holds a whole chunk of several seconds even at the highest bit rate, so that a chunk
// file is written with one write at its close.
constexpr uint32_t kChunkFileBufferSize = 64 * 1024;

// The engine's receiver: the capture object calls it with PCM and device events.
class StreamCaptureCallBack : public IAudioCaptureCallBack {
 public:
  explicit StreamCaptureCallBack(StreamCapture* owner) : owner_(owner) {}
  virtual ~StreamCaptureCallBack() = default;

  void AudioCaptureData(const uint8_t* data, uint32_t size, int64_t a, int32_t b) override;
  void AudioDeviceEvent(int32_t event, int32_t is_input) override;

  // Cleared by Destroy after the capture object was detached.
  StreamCapture* owner_;
};

struct StreamCapture {
  explicit StreamCapture(const StreamCaptureConfig& config) : config_(config), receiver_(this) {}

  StreamCaptureConfig config_;
  char* output_dir_ = nullptr;
  IEngineCapture* capture_ = nullptr;
  // Read on the capture thread outside the lock, hence atomic.
  std::atomic<IAudioCaptureCallBack*> forward_{nullptr};
  StreamCaptureCallBack receiver_;

  // Encoder group: set up when a recording's first chunk file opens.
  void* enc_state_ = nullptr;
  SKP_SILK_SDK_EncControlStruct enc_control_{};
  uint32_t frame_bytes_ = 0;
  uint8_t* frame_buffer_ = nullptr;
  uint32_t frame_fill_ = 0;
  uint32_t frame_capacity_ = 0;
  uint8_t* out_buffer_ = nullptr;

  // File group.
  StreamFile file_;
  char path_[kChunkPathSize] = {};
  uint8_t file_buffer_[kChunkFileBufferSize];

  int32_t chunk_index_ = 0;
  uint32_t chunk_pcm_bytes_ = 0;
  uint32_t chunk_file_bytes_ = 0;
  uint32_t offset_ = 0;
  uint32_t chunk_start_ms_ = 0;
  uint32_t interval_bytes_ = 0;
  bool stopping_ = false;
  bool header_written_ = false;
  uint32_t total_pcm_bytes_ = 0;
  bool started_ = false;

  // Wave group.
  uint8_t* wave_buffer_ = nullptr;
  uint32_t wave_capacity_ = 0;
  uint32_t wave_count_ = 0;
  int16_t window_peak_ = 0;
  uint32_t window_fill_ = 0;
  uint32_t window_size_ = 0;
  uint32_t wave_interval_bytes_ = 0;
  uint32_t wave_fill_ = 0;
  int32_t wave_index_ = 0;
  // The odd last byte of a PCM buffer: the low half of the next buffer's first sample.
  uint8_t wave_carry_byte_ = 0;
  bool wave_carry_ = false;

  StreamChunkCallback chunk_callback_ = nullptr;
  void* chunk_user_ = nullptr;
  StreamWaveCallback wave_callback_ = nullptr;
  void* wave_user_ = nullptr;
  // Device events take no lock, so their setting is atomic.
  std::atomic<StreamDeviceEventCallback> device_callback_{nullptr};
  std::atomic<void*> device_user_{nullptr};

  std::mutex lock_;
  bool stop_requested_ = false;
  bool write_error_logged_ = false;
};

// Byte and time arithmetic: 64-bit intermediates, truncating division, 32-bit results. A span
// in bytes is 0 for a span, rate or channel count below 1, and saturates at UINT32_MAX.
uint32_t StreamBytesForMs(int32_t ms, const StreamCaptureConfig& config);    /* I */
uint32_t StreamElapsedMs(uint32_t bytes, const StreamCaptureConfig& config); /* I */

// Chunk files (the SILK writer).
bool BuildChunkPath(StreamCapture* sc, int32_t index); /* I/O */
HRESULT OpenChunkFile(StreamCapture* sc);              /* I/O */
HRESULT InitSilkEncoder(StreamCapture* sc);            /* I/O */
void EncodeSilkData(StreamCapture* sc,                 /* I/O */
                    const uint8_t* data,               /* I */
                    uint32_t size);                    /* I */
// Finishes and closes the open file and returns its size on disk.
uint32_t FinishChunkFile(StreamCapture* sc, bool is_last_request); /* I/O */
// Writes 20 ms of silence as a complete chunk file; returns the bytes written.
uint32_t WritePlaceholderFile(const char* path, bool write_header); /* I */
void FreeSilkEncoder(StreamCapture* sc);                            /* I/O */

// Waveform.
void SetupWave(StreamCapture* sc);           /* I/O */
void UpdateWaveEnvelope(StreamCapture* sc,   /* I/O */
                        const uint8_t* data, /* I */
                        uint32_t size);      /* I */
void FlushWaveCallback(StreamCapture* sc);   /* I/O */
void DeliverFollowBatch(StreamCapture* sc);  /* I/O */
void ResetWaveBatch(StreamCapture* sc);      /* I/O */
void FreeWave(StreamCapture* sc);            /* I/O */
