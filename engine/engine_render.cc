#include "engine/engine_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_device.h"
#include "engine/engine_config.h"
#include "engine/engine_thread.h"
#include "engine/pcm_convert.h"
#include "engine/silk_file.h"
#include "engine/wav_file.h"

namespace {

// SILK files carry no rate; they are decoded at the codec's widest internal rate.
constexpr int32_t kSilkPlaybackRate = 24000;
constexpr int32_t kSliceMs = 10;
// The render events: the output device failed (it was removed, for one), and
// playback pauses; the system's default output device changed, while playback
// goes on to the device it opened.
constexpr uint32_t kRenderEventDeviceFailed = 1;
constexpr uint32_t kRenderEventDefaultChanged = 2;

enum class PlayState { kEmpty, kReady, kPlaying, kPaused, kEnded };

// Plays a decoded file into the configured sink on a thread of its own, in
// 10 ms slices. Positions and durations are in milliseconds.
class EngineRender : public ComObject<IEngineRender, kIidEngineRender> {
 public:
  EngineRender() : config_(ReadEngineConfig()) {}

  ~EngineRender() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the render thread once the object exists; false when no thread can be made.
  bool StartThread() {
    return StartEngineThread(&thread_, [this] { Run(); });
  }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT InitFromFile(const char* utf8_path, int32_t file_type) override {
    return NoThrow([&] { return LoadFile(utf8_path, file_type); });
  }
  HRESULT Start() override {
    return NoThrow([this] { return StartPlaying(); });
  }
  HRESULT Stop() override;
  HRESULT Reserved7() override { return E_NOTIMPL; }

  HRESULT SetCallBack(IAudioRenderCallBack* receiver) override {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    callback_ = receiver;
    return S_OK;
  }

  // A linear gain; samples are clipped to the 16-bit range.
  HRESULT SetVolume(float volume) override {
    if (!(volume >= 0.0f) || std::isinf(volume)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    volume_ = volume;
    return S_OK;
  }

  HRESULT GetDuration(int32_t* duration_ms) override {
    if (duration_ms == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *duration_ms = FramesToMs(TotalFrames());
    return S_OK;
  }

  HRESULT GetCurrentPosition(int32_t* position_ms) override {
    if (position_ms == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *position_ms = FramesToMs(position_);
    return S_OK;
  }

  HRESULT SetCurrentPosition(int32_t position_ms) override;

  HRESULT Pause() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != PlayState::kPlaying) return S_FALSE;
    state_ = PlayState::kPaused;
    wake_.notify_all();
    return S_OK;
  }

 private:
  size_t TotalFrames() const { return channels_ ? pcm_.size() / channels_ : 0; }
  size_t SliceFrames() const {
    return static_cast<size_t>(std::max<int64_t>(1, static_cast<int64_t>(rate_) * kSliceMs / 1000));
  }
  int32_t FramesToMs(size_t frames) const {
    return rate_ ? static_cast<int32_t>(static_cast<int64_t>(frames) * 1000 / rate_) : 0;
  }
  // Restarts the pacing clock at the current position.
  void Rebase() {
    anchor_time_ = std::chrono::steady_clock::now();
    anchor_frame_ = position_;
    ++anchor_generation_;
  }
  // Waits until the render thread is outside its unlocked section.
  void WaitIdle(std::unique_lock<std::mutex>& guard) {
    if (std::this_thread::get_id() == thread_.get_id()) return;
    idle_.wait(guard, [this] { return !busy_; });
  }
  HRESULT LoadFile(const char* utf8_path, int32_t file_type);
  HRESULT StartPlaying();
  void Run();
  void PlaySlice(std::unique_lock<std::mutex>& guard, std::vector<int16_t>& slice);

  const EngineConfig config_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool quit_ = false;
  bool busy_ = false;
  PlayState state_ = PlayState::kEmpty;
  std::vector<int16_t> pcm_;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  size_t position_ = 0;  // In frames.
  float volume_ = 1.0f;
  std::chrono::steady_clock::time_point anchor_time_;
  size_t anchor_frame_ = 0;
  uint64_t anchor_generation_ = 0;
  std::unique_ptr<AudioOutputStream> output_;

  std::recursive_mutex receiver_lock_;
  IAudioRenderCallBack* callback_ = nullptr;

  std::thread thread_;  // Started by StartThread, once everything above exists.
};

HRESULT EngineRender::LoadFile(const char* utf8_path, int32_t file_type) {
  if (utf8_path == nullptr) return E_POINTER;
  if (file_type != kEngineFileWav && file_type != kEngineFileSilk) return E_INVALIDARG;
  WavData data;
  if (file_type == kEngineFileWav) {
    if (!ReadWavFile(utf8_path, &data)) return E_FAIL;
  } else {
    if (!DecodeSilkFile(utf8_path, kSilkPlaybackRate, &data.samples)) return E_FAIL;
    data.sample_rate = kSilkPlaybackRate;
    data.channels = 1;
  }
  std::unique_lock<std::mutex> guard(lock_);
  state_ = PlayState::kPaused;
  wake_.notify_all();
  WaitIdle(guard);
  output_.reset();
  pcm_ = std::move(data.samples);
  rate_ = data.sample_rate;
  channels_ = data.channels;
  position_ = 0;
  state_ = PlayState::kReady;
  return S_OK;
}

HRESULT EngineRender::StartPlaying() {
  std::unique_lock<std::mutex> guard(lock_);
  if (state_ == PlayState::kEmpty) return E_FAIL;
  if (state_ == PlayState::kPlaying) return S_FALSE;
  if (state_ == PlayState::kEnded) position_ = 0;
  if (config_.sink == RenderSinkKind::kDevice && !output_) {
    WaitIdle(guard);
    HRESULT open_error = E_FAIL;
    output_ = OpenAudioOutput(rate_, channels_, &open_error);
    if (!output_) return open_error;
  }
  state_ = PlayState::kPlaying;
  Rebase();
  wake_.notify_all();
  return S_OK;
}

HRESULT EngineRender::Stop() {
  std::unique_lock<std::mutex> guard(lock_);
  if (state_ == PlayState::kEmpty) return S_FALSE;
  state_ = PlayState::kReady;
  position_ = 0;
  wake_.notify_all();
  WaitIdle(guard);
  output_.reset();
  return S_OK;
}

// A position past the end is taken as the end; a stopped or ended playback
// stays put until Start.
HRESULT EngineRender::SetCurrentPosition(int32_t position_ms) {
  if (position_ms < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ == PlayState::kEmpty) return E_FAIL;
  const size_t frames = static_cast<size_t>(static_cast<int64_t>(position_ms) * rate_ / 1000);
  position_ = std::min(frames, TotalFrames());
  if (state_ == PlayState::kEnded) state_ = PlayState::kPaused;
  Rebase();
  wake_.notify_all();
  return S_OK;
}

void EngineRender::Run() {
  std::vector<int16_t> slice;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return quit_ || state_ == PlayState::kPlaying; });
    if (quit_) return;
    PlaySlice(guard, slice);
  }
}

// Plays one slice: copies it under the lock, then writes it and reports the
// end outside it, then waits for the slice's deadline when paced.
void EngineRender::PlaySlice(std::unique_lock<std::mutex>& guard, std::vector<int16_t>& slice) {
  const size_t total = TotalFrames();
  const size_t frames = std::min(SliceFrames(), total - std::min(position_, total));
  slice.assign(pcm_.begin() + position_ * channels_,
               pcm_.begin() + (position_ + frames) * channels_);
  position_ += frames;
  const bool ended = position_ >= total;
  if (ended) state_ = PlayState::kEnded;
  const float gain = volume_;
  const int32_t channels = channels_;
  AudioOutputStream* output = output_.get();
  const uint64_t generation = anchor_generation_;
  const auto deadline =
      anchor_time_ + std::chrono::nanoseconds(static_cast<int64_t>(position_ - anchor_frame_) *
                                              1000000000 / rate_);
  busy_ = true;
  guard.unlock();

  ApplyGain(slice.data(), slice.size(), gain);
  const bool written = output == nullptr || output->Write(slice.data(), slice.size() / channels);
  const bool default_changed = output != nullptr && output->TakeDefaultDeviceChange();
  {
    std::lock_guard<std::recursive_mutex> receivers(receiver_lock_);
    if (default_changed && callback_) callback_->OnRenderEvent(kRenderEventDefaultChanged);
    if (!written && callback_) callback_->OnRenderEvent(kRenderEventDeviceFailed);
    if (ended && callback_) callback_->OnPlayEnd();
  }

  guard.lock();
  busy_ = false;
  idle_.notify_all();
  if (!written && state_ == PlayState::kPlaying) state_ = PlayState::kPaused;
  // A device paces itself; the null sink waits for the slice's end unless fast.
  if (output == nullptr && config_.realtime && !ended) {
    wake_.wait_until(guard, deadline, [this, generation] {
      return quit_ || state_ != PlayState::kPlaying || anchor_generation_ != generation;
    });
  }
}

}  // namespace

IEngineRender* CreateEngineRender() {
  auto* render = new EngineRender();
  if (render->StartThread()) return render;
  render->Release();
  return nullptr;
}
