#include "engine/engine_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/capture_source.h"
#include "engine/engine_config.h"
#include "engine/engine_thread.h"
#include "engine/silk_file.h"
#include "engine/wav_file.h"

namespace {

// The device events: the device stream failed mid-recording (its device was
// removed, for one), which ends the recording; the system's default input
// device changed, while the recording goes on from the device it opened.
constexpr int32_t kDeviceEventStreamFailed = 1;
constexpr int32_t kDeviceEventDefaultChanged = 2;

// One recording's output files; owned by the capture thread while it runs.
struct RecordingOutput {
  int32_t file_type = 0;  // 0 none, kEngineFileWav or kEngineFileSilk.
  WavWriter wav;
  SilkWriter silk;
};

// Records from the configured source on a thread of its own, writes the
// optional whole-recording file and delivers every buffer to the receivers.
//
// AudioCaptureData's two extra values are the index of the buffer's first
// frame in the recording (a) and the buffer's number from 0 (b).
class EngineCapture : public ComObject<IEngineCapture, kIidEngineCapture> {
 public:
  EngineCapture() : config_(ReadEngineConfig()) {}

  ~EngineCapture() override { Stop(); }

  HRESULT Init(int32_t is_input) override {
    std::lock_guard<std::mutex> guard(state_lock_);
    is_input_ = is_input;
    return S_OK;
  }

  HRESULT Start() override {
    return NoThrow([this] { return StartRecording(); });
  }
  HRESULT Stop() override;
  HRESULT Reserved6() override { return E_NOTIMPL; }

  // Takes effect at the next Start when a recording runs.
  HRESULT SetOutputFormat(int32_t sample_rate, int32_t channels) override {
    if (sample_rate < 8000 || sample_rate > 192000 || channels < 1 || channels > 8) {
      return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> guard(state_lock_);
    sample_rate_ = sample_rate;
    channels_ = channels;
    return S_OK;
  }

  // AttachCallBack and SetCallBack fill the same one receiver slot, so either
  // with null detaches whichever receiver was set.
  HRESULT AttachCallBack(IAudioCaptureCallBack* receiver) override { return SetCallBack(receiver); }

  HRESULT SetCallBack(IAudioCaptureCallBack* receiver) override {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    callback_ = receiver;
    return S_OK;
  }

  // An empty path means no file. SILK needs a rate its encoder takes.
  HRESULT SetOutPutFile(const char* utf8_path, int32_t file_type) override {
    if (utf8_path == nullptr) return E_POINTER;
    if (file_type != kEngineFileWav && file_type != kEngineFileSilk) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(state_lock_);
    if (file_type == kEngineFileSilk && !SilkRateSupported(sample_rate_)) return E_INVALIDARG;
    return NoThrow([&] {
      out_path_ = utf8_path;
      out_type_ = out_path_.empty() ? 0 : file_type;
      return S_OK;
    });
  }

  HRESULT Reserved11() override { return E_NOTIMPL; }

  // The buffer stays valid until the next call or the last Release.
  HRESULT GetWaveBuffer(uint8_t** buffer, uint32_t* length) override {
    if (buffer == nullptr || length == nullptr) return E_POINTER;
    *buffer = nullptr;
    *length = 0;
    std::lock_guard<std::mutex> guard(wave_lock_);
    return NoThrow([&] {
      wave_snapshot_ = wave_;
      *buffer = wave_snapshot_.empty() ? nullptr : wave_snapshot_.data();
      *length = static_cast<uint32_t>(wave_snapshot_.size());
      return S_OK;
    });
  }

 private:
  HRESULT StartRecording();
  HRESULT OpenOutput(RecordingOutput* output, int32_t rate, int32_t channels);
  void Run(std::unique_ptr<CaptureSource> source, std::unique_ptr<RecordingOutput> output,
           int32_t rate, int32_t channels, int32_t is_input);
  void ProcessBuffer(const int16_t* pcm, size_t frames, int32_t rate, int32_t channels,
                     RecordingOutput* output, int64_t first_frame, int32_t index);
  void FoldWave(const int16_t* pcm, size_t frames, int32_t rate, int32_t channels);
  void FinishWave();
  void DeliverDeviceEvent(int32_t event, int32_t is_input);
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  const EngineConfig config_;

  std::mutex state_lock_;
  int32_t is_input_ = 1;
  int32_t sample_rate_ = 16000;
  int32_t channels_ = 1;
  std::string out_path_;
  int32_t out_type_ = 0;
  std::thread thread_;
  bool stopping_ = false;
  bool finished_ = false;  // The capture thread has left its loop.
  std::condition_variable stop_wake_;

  std::recursive_mutex receiver_lock_;
  IAudioCaptureCallBack* callback_ = nullptr;

  std::mutex wave_lock_;
  std::vector<uint8_t> wave_;
  std::vector<uint8_t> wave_snapshot_;
  int32_t wave_peak_ = 0;   // Capture thread only.
  size_t wave_frames_ = 0;  // Capture thread only.

  std::vector<int16_t> mono_;  // Capture thread only.
};

HRESULT EngineCapture::OpenOutput(RecordingOutput* output, int32_t rate, int32_t channels) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    output->file_type = out_type_;
    path = out_path_;
  }
  if (output->file_type == kEngineFileWav && !output->wav.Open(path, rate, channels)) return E_FAIL;
  if (output->file_type == kEngineFileSilk) {
    if (!SilkRateSupported(rate)) return E_INVALIDARG;
    if (!output->silk.Open(path, rate)) return E_FAIL;
  }
  return S_OK;
}

HRESULT EngineCapture::StartRecording() {
  std::unique_lock<std::mutex> guard(state_lock_);
  if (thread_.joinable() && !stopping_ && !finished_) return E_FAIL;  // Already recording.
  guard.unlock();
  // A recording that ended by itself (end of file, device failure) still has its thread.
  Stop();
  guard.lock();
  // Stop cannot wait for the capture thread from inside it.
  if (thread_.joinable()) return E_FAIL;
  const int32_t rate = sample_rate_;
  const int32_t channels = channels_;
  const int32_t is_input = is_input_;
  guard.unlock();

  // The source first, so a source that cannot open leaves no output file behind.
  const size_t frames = std::max<size_t>(1, static_cast<size_t>(rate) * config_.buffer_ms / 1000);
  HRESULT open_error = E_FAIL;
  std::unique_ptr<CaptureSource> source =
      OpenCaptureSource(config_, rate, channels, frames, &open_error);
  if (!source) return open_error;
  auto output = std::make_unique<RecordingOutput>();
  const HRESULT hr = OpenOutput(output.get(), rate, channels);
  if (FAILED(hr)) return hr;

  {
    std::lock_guard<std::mutex> wave_guard(wave_lock_);
    wave_.clear();
  }
  guard.lock();
  stopping_ = false;
  finished_ = false;
  const bool started =
      StartEngineThread(&thread_, [this, source = std::move(source), output = std::move(output),
                                   rate, channels, is_input]() mutable {
        Run(std::move(source), std::move(output), rate, channels, is_input);
      });
  // Without a thread, what was opened for the recording is closed again with the routine.
  return started ? S_OK : E_OUTOFMEMORY;
}

HRESULT EngineCapture::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    if (!thread_.joinable()) return S_FALSE;
    stopping_ = true;
    // A receiver that stops the recording from the capture thread cannot wait for it.
    if (thread_.get_id() == std::this_thread::get_id()) return S_OK;
    thread = std::move(thread_);
  }
  stop_wake_.notify_all();
  thread.join();
  return S_OK;
}

bool EngineCapture::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(state_lock_);
  return !stop_wake_.wait_until(guard, deadline, [this] { return stopping_; });
}

void EngineCapture::Run(std::unique_ptr<CaptureSource> source,
                        std::unique_ptr<RecordingOutput> output, int32_t rate, int32_t channels,
                        int32_t is_input) {
  const size_t frames = std::max<size_t>(1, static_cast<size_t>(rate) * config_.buffer_ms / 1000);
  std::vector<int16_t> buffer(frames * channels);
  mono_.assign(frames, 0);
  wave_peak_ = 0;
  wave_frames_ = 0;
  const bool paced = config_.realtime && !source->PacedByDevice();
  const auto start = std::chrono::steady_clock::now();
  int64_t total_frames = 0;
  for (int32_t index = 0;; ++index) {
    {
      std::lock_guard<std::mutex> guard(state_lock_);
      if (stopping_) break;
    }
    const int64_t got = source->Read(buffer.data(), frames);
    if (got < 0) {
      DeliverDeviceEvent(kDeviceEventStreamFailed, is_input);
      break;
    }
    if (got == 0) break;
    if (source->TakeDefaultDeviceChange()) DeliverDeviceEvent(kDeviceEventDefaultChanged, is_input);
    ProcessBuffer(buffer.data(), static_cast<size_t>(got), rate, channels, output.get(),
                  total_frames, index);
    total_frames += got;
    if (static_cast<size_t>(got) < frames) break;  // The file has ended.
    // Deadlines come from the frame count, so waits never drift.
    if (paced && !WaitUntil(start + std::chrono::nanoseconds(total_frames * 1000000000 / rate)))
      break;
  }
  FinishWave();
  output->wav.Close();
  output->silk.Close();
  std::lock_guard<std::mutex> guard(state_lock_);
  finished_ = true;
}

void EngineCapture::ProcessBuffer(const int16_t* pcm, size_t frames, int32_t rate, int32_t channels,
                                  RecordingOutput* output, int64_t first_frame, int32_t index) {
  if (output->file_type == kEngineFileWav) output->wav.Write(pcm, frames * channels);
  if (output->file_type == kEngineFileSilk) {
    const int16_t* mono = pcm;
    if (channels > 1) {
      for (size_t f = 0; f < frames; ++f) {
        int32_t sum = 0;
        for (int32_t c = 0; c < channels; ++c) sum += pcm[f * channels + c];
        mono_[f] = static_cast<int16_t>(sum / channels);
      }
      mono = mono_.data();
    }
    output->silk.Write(mono, frames);
  }
  FoldWave(pcm, frames, rate, channels);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm);
  const uint32_t size = static_cast<uint32_t>(frames * channels * sizeof(int16_t));
  // Receivers are called under the lock that SetCallBack takes, so one that was
  // replaced is never called after SetCallBack has returned.
  std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
  if (callback_) callback_->AudioCaptureData(bytes, size, first_frame, index);
}

// One wave byte per 10 ms: the peak of that span scaled to 0..127.
void EngineCapture::FoldWave(const int16_t* pcm, size_t frames, int32_t rate, int32_t channels) {
  const size_t span = std::max(1, rate / 100);
  for (size_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      wave_peak_ = std::max(wave_peak_, std::abs(static_cast<int32_t>(pcm[f * channels + c])));
    }
    if (++wave_frames_ == span) FinishWave();
  }
}

void EngineCapture::FinishWave() {
  if (wave_frames_ == 0) return;
  const uint8_t value = static_cast<uint8_t>(std::min(127, wave_peak_ * 127 / 32767));
  {
    std::lock_guard<std::mutex> guard(wave_lock_);
    wave_.push_back(value);
  }
  wave_peak_ = 0;
  wave_frames_ = 0;
}

void EngineCapture::DeliverDeviceEvent(int32_t event, int32_t is_input) {
  std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
  if (callback_) callback_->AudioDeviceEvent(event, is_input);
}

}  // namespace

IEngineCapture* CreateEngineCapture() { return new EngineCapture(); }
