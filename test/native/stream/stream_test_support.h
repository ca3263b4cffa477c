// Shared pieces of the stream engine units and its benchmark: a fake capture object that
// pushes buffers, a temporary folder, log and event recorders, PCM and a reference SILK encode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "SKP_Silk_control.h"
#include "stream/stream_capture.h"

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// An in-process capture object. Push* calls the attached receiver from the calling thread;
// SetCallBack(null) waits for a push in progress, as the contract requires. Pushing a buffer
// allocates nothing, so the benchmark can count the engine's own allocations.
class FakeCapture : public IEngineCapture {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Init(int32_t) override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT SetOutputFormat(int32_t, int32_t) override { return S_OK; }
  HRESULT AttachCallBack(IAudioCaptureCallBack* receiver) override;
  HRESULT SetCallBack(IAudioCaptureCallBack* receiver) override;
  HRESULT SetOutPutFile(const char*, int32_t) override { return S_OK; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT GetWaveBuffer(uint8_t**, uint32_t*) override { return E_NOTIMPL; }

  // Returns false when no receiver is attached.
  bool Push(const uint8_t* data, uint32_t size, int64_t a = 0, int32_t b = 0);
  bool Push(const std::vector<uint8_t>& pcm, int64_t a = 0, int32_t b = 0);
  // Pushes `pcm` in consecutive buffers of `buffer_bytes` (the last one may be shorter).
  void PushInBuffers(const std::vector<uint8_t>& pcm, uint32_t buffer_bytes);
  bool PushDeviceEvent(int32_t event, int32_t is_input);
  IAudioCaptureCallBack* receiver();

  HRESULT attach_result_ = S_OK;
  std::atomic<int> detach_calls_{0};

 private:
  std::mutex lock_;
  IAudioCaptureCallBack* receiver_ = nullptr;
};

// A receiver that records what the engine forwards.
class ForwardRecorder : public IAudioCaptureCallBack {
 public:
  void AudioCaptureData(const uint8_t* data, uint32_t size, int64_t a, int32_t b) override;
  void AudioDeviceEvent(int32_t event, int32_t is_input) override;
  std::vector<std::string> calls_;
};

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string ChunkPath(int index) const;
  std::vector<std::string> Files() const;  // sorted file names

 private:
  std::string path_;
};

// Records every log line (all levels) as "LEVEL message", in order.
class LogRecorder {
 public:
  LogRecorder();  // also lowers the minimum level to DEBUG
  ~LogRecorder();
  std::vector<std::string> Lines();
  std::vector<std::string> Matching(const std::string& prefix);  // "LEVEL message" prefix

 private:
  static void OnLog(int32_t level, const char* tag, const char* trace, const char* message,
                    void* user);
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct ChunkRecord {
  std::string path;
  int32_t chunk_index;
  uint32_t offset, file_size, duration_ms, start_ms, end_ms;
  int32_t is_last;
};

struct WaveRecord {
  int32_t index;
  std::vector<uint8_t> values;
};

// Collects chunk and wave callbacks, and their order as "chunk#i" / "wave#i".
class EventRecorder {
 public:
  void Attach(StreamCapture* sc);
  static void OnChunk(const StreamChunkInfo* info, void* user);
  static void OnWave(const StreamWaveInfo* info, void* user);
  static void OnDevice(int32_t event, int32_t is_input, void* user);

  std::mutex lock_;
  std::vector<ChunkRecord> chunks_;
  std::vector<WaveRecord> waves_;
  std::vector<std::string> order_;
  std::vector<std::pair<int32_t, int32_t>> devices_;
};

StreamCaptureConfig MakeConfig(int32_t sample_rate, int32_t channel, int32_t chunk_interval,
                               int32_t wave_interval);

// Deterministic speech-like PCM (voiced harmonics under a syllable envelope, with noise).
std::vector<uint8_t> SpeechPcm(uint32_t ms, int32_t sample_rate, int32_t channel,
                               uint32_t seed = 1);
std::vector<uint8_t> SilencePcm(uint32_t bytes);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The header 0x02 "#!SILK_V3".
std::vector<uint8_t> SilkHeader();
// Frame lengths of a header-less frame sequence; empty when the bytes are not whole frames.
std::vector<int> FrameLengths(const std::vector<uint8_t>& frames);
// A bare SDK encoder with the chunk files' settings: the reference output of the units and
// the anchor of the benchmark.
class SilkFrameEncoder {
 public:
  SilkFrameEncoder(int32_t sample_rate, int32_t bitrate, int32_t complexity);
  size_t frame_bytes() const { return samples_.size() * 2; }
  // Encodes each whole frame of `pcm` and appends it to `out` as length and packet; a frame
  // the encoder fails is left out, as the engine does.
  void EncodeFrames(const uint8_t* pcm, size_t size, std::vector<uint8_t>* out);

 private:
  std::vector<uint8_t> state_;
  SKP_SILK_SDK_EncControlStruct control_ = {};
  std::vector<int16_t> samples_;
};

// Header plus a bare SDK encode in 20 ms frames, the tail padded with silence.
std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t>& pcm, int32_t sample_rate,
                                     int32_t bitrate, int32_t complexity);
// Decodes a SILK stream (with header) at `sample_rate`; returns the sample count, -1 on error.
long DecodeSampleCount(const std::vector<uint8_t>& stream, int32_t sample_rate);
