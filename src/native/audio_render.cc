// AudioRender: every engine render call runs on a loop thread of its own; the JavaScript
// thread only posts numbered messages to it.
//
// Drain rule: only the JavaScript-thread methods post to the loop, and the destructor, on
// that thread too, posts nothing after it has cleared the running flag but the quit message,
// which owns nothing. So once the loop has ended, its drain frees everything still queued.
#include "native/audio_render.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "logging/audio_log.h"
#include "module/js_pending_work.h"
#include "engine_contract/engine_interfaces.h"
#include "native/engine_loader.h"
#include "native/error_text.h"
#include "platform/x_platform.h"

namespace voice {
namespace {

constexpr const char* kTag = "AudioRender";

// Loop message ids; each owner frees what its message carries (see FreeMessage).
enum RenderMessage : uint32_t {
  kMsgQuit = 0,
  kMsgInit = 1,   // wParam: std::string* path copy; lParam: fileType, sign-extended
  kMsgStart = 2,  // wParam: the number of the start (JsPendingWork)
  kMsgPause = 3,
  kMsgStop = 4,
  kMsgSetVolume = 5,    // wParam: the float's bit pattern
  kMsgSetPosition = 6,  // wParam: the position, sign-extended
  kMsgGetPosition = 7,  // wParam: std::shared_ptr<IGetCurrentPositionResultCallback>*
  kMsgGetDuration = 8,  // wParam: std::shared_ptr<IGetDurationResultCallback>*
  kMsgCount = 9,
};

using PositionHolder = std::shared_ptr<IGetCurrentPositionResultCallback>;
using DurationHolder = std::shared_ptr<IGetDurationResultCallback>;

uintptr_t SignExtended(int32_t value) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(value));
}

// Frees what a message owns, for a message that is not handled (drain, failed post).
void FreeMessage(uint32_t id, uintptr_t wParam) {
  switch (id) {
    case kMsgInit:
      delete reinterpret_cast<std::string*>(wParam);
      break;
    case kMsgGetPosition:
      delete reinterpret_cast<PositionHolder*>(wParam);
      break;
    case kMsgGetDuration:
      delete reinterpret_cast<DurationHolder*>(wParam);
      break;
    default:
      break;
  }
}

class AudioRender final : public IAudioAddonRender,
                          public IAudioRenderCallBack,
                          public std::enable_shared_from_this<AudioRender> {
 public:
  explicit AudioRender(JsDispatcherRef dispatcher);
  ~AudioRender() override;

  void AddAudioRenderListener(const std::shared_ptr<IAudioAddonRenderListener>& listener) override;
  void RemoveAudioRenderListener(
      const std::shared_ptr<IAudioAddonRenderListener>& listener) override;
  bool Init(const std::string& filePath, int32_t fileType) override;
  void RenderStart() override;
  void RenderPause() override;
  void RenderStop() override;
  void SetVolume(float volume) override;
  void SetCurrentPosition(int32_t position) override;
  void GetCurrentPosition(
      const std::shared_ptr<IGetCurrentPositionResultCallback>& callback) override;
  void GetDuration(const std::shared_ptr<IGetDurationResultCallback>& callback) override;

  // Receiver of the engine's render object, called on engine threads.
  void OnRenderEvent(uint32_t value) override;
  void OnPlayEnd() override;

 private:
  using Handler = void (*)(AudioRender& self, uintptr_t wParam, uintptr_t lParam);

  static uint32_t LoopRoutine(void* context);
  static void HandleQuit(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleInit(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleStart(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandlePause(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleStop(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleSetVolume(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleSetPos(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleGetPos(AudioRender& self, uintptr_t wParam, uintptr_t lParam);
  static void HandleGetDuration(AudioRender& self, uintptr_t wParam, uintptr_t lParam);

  // Plain functions indexed by message id, the same for every instance.
  static constexpr Handler kHandlers[kMsgCount] = {
      HandleQuit,      HandleInit,   HandleStart,  HandlePause,       HandleStop,
      HandleSetVolume, HandleSetPos, HandleGetPos, HandleGetDuration,
  };

  // Posts a message; when the post fails, what it owns is freed here. True when queued.
  bool Post(uint32_t id, uintptr_t wParam = 0, uintptr_t lParam = 0);
  // Calls the engine for one int32 value and posts it to `callback` on the JavaScript thread.
  template <class Callback>
  void Answer(uintptr_t holder, HRESULT (*query)(IEngineRender* render, int32_t* value));
  void ReleaseRender(bool stop);
  // Loop or engine thread: the playback of start `start` is over; on the JavaScript thread
  // the start ends, then the listener, when `notify` and one is in the slot, gets OnPlayEnd.
  void PostPlaybackOver(uint64_t start, bool notify);
  // For a command that needs the engine object: logs `skipped` (WARN) without one and returns
  // false, else logs `doing` (DEBUG) and returns true.
  bool ReadyFor(const char* skipped, const char* doing) const;

  IClassFactory* factory_ = nullptr;
  IEngineRender* render_ = nullptr;  // loop thread only
  XHandle module_ = nullptr;
  XHandle loop_thread_ = nullptr;
  XHandle loop_ = nullptr;
  std::atomic<bool> running_{false};
  // Written on the JavaScript thread, read by OnPlayEnd on engine threads.
  std::mutex listener_lock_;
  std::shared_ptr<IAudioAddonRenderListener> listener_;
  const JsDispatcherRef dispatcher_;
  // JavaScript thread: from RenderStart until its end of playback has been delivered, the
  // start failed or RenderStop.
  JsPendingWork playing_;
  // The start the loop thread handled last, which an end of playback belongs to.
  std::atomic<uint64_t> started_{0};
};

constexpr AudioRender::Handler AudioRender::kHandlers[kMsgCount];

AudioRender::AudioRender(JsDispatcherRef dispatcher) : dispatcher_(std::move(dispatcher)) {
  if (!LoadEngineFactory(kTag, &module_, &factory_)) return;
  // Set before the thread exists, so a destruction that comes before the thread runs cannot
  // be undone by it.
  running_.store(true, std::memory_order_relaxed);
  loop_thread_ = XCreateLoopThread(&AudioRender::LoopRoutine, this, 0, 0, &loop_);
  if (loop_thread_ == nullptr) {
    running_.store(false, std::memory_order_relaxed);
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "创建消息循环线程失败");
  }
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "构造完成");
}

AudioRender::~AudioRender() {
  XWriteStandardErrorText("[Veltrane][INFO][AudioRender] destructor: releasing resources\n");
  RemoveAudioRenderListener(nullptr);
  running_.store(false, std::memory_order_relaxed);
  XPostLoopMessage(loop_, kMsgQuit, 0, 0);
  // The loop thread releases render_ and drains the queue before it ends.
  XWaitPumpMessages(loop_thread_);
  XCloseThread(&loop_thread_);
  XCloseLoopQueue(&loop_);
  ReleaseEngineFactory(&module_, &factory_);
}

bool AudioRender::Post(uint32_t id, uintptr_t wParam, uintptr_t lParam) {
  if (XPostLoopMessage(loop_, id, wParam, lParam)) return true;
  FreeMessage(id, wParam);
  return false;
}

void AudioRender::AddAudioRenderListener(
    const std::shared_ptr<IAudioAddonRenderListener>& listener) {
  std::shared_ptr<IAudioAddonRenderListener> old;
  std::lock_guard<std::mutex> guard(listener_lock_);
  old = std::exchange(listener_, listener);
  // `old` goes after the lock is left: its destructor may do work of its own.
}

void AudioRender::RemoveAudioRenderListener(const std::shared_ptr<IAudioAddonRenderListener>&) {
  std::shared_ptr<IAudioAddonRenderListener> old;
  std::lock_guard<std::mutex> guard(listener_lock_);
  old = std::move(listener_);
}

bool AudioRender::Init(const std::string& filePath, int32_t fileType) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Init: filePath=%s, fileType=%d", filePath.c_str(), fileType);
  if (loop_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: loop_ 为空");
    return false;
  }
  // The engine takes a NUL-terminated path: a cut one would name another file.
  if (filePath.find('\0') != std::string::npos) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: filePath 无效, 路径含 NUL 字符, filePath=%s",
                  filePath.c_str());
    return false;
  }
  auto* copy = new std::string(filePath);
  if (!Post(kMsgInit, reinterpret_cast<uintptr_t>(copy), SignExtended(fileType))) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: 投递消息失败");
    return false;
  }
  return true;
}

void AudioRender::RenderStart() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "RenderStart: 开始播放");
  const uint64_t start = playing_.Begin(dispatcher_);
  if (!Post(kMsgStart, static_cast<uintptr_t>(start))) playing_.End(start);
}

void AudioRender::RenderPause() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "RenderPause: 暂停播放");
  Post(kMsgPause);
}

void AudioRender::RenderStop() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "RenderStop: 停止播放");
  playing_.End();
  Post(kMsgStop);
}

void AudioRender::SetVolume(float volume) {
  uint32_t bits = 0;
  static_assert(sizeof(bits) == sizeof(volume), "a float is 32 bits");
  std::memcpy(&bits, &volume, sizeof(bits));
  Post(kMsgSetVolume, bits);
}

void AudioRender::SetCurrentPosition(int32_t position) {
  Post(kMsgSetPosition, SignExtended(position));
}

void AudioRender::GetCurrentPosition(
    const std::shared_ptr<IGetCurrentPositionResultCallback>& callback) {
  if (loop_ == nullptr) return;
  Post(kMsgGetPosition, reinterpret_cast<uintptr_t>(new PositionHolder(callback)));
}

void AudioRender::GetDuration(const std::shared_ptr<IGetDurationResultCallback>& callback) {
  if (loop_ == nullptr) return;
  Post(kMsgGetDuration, reinterpret_cast<uintptr_t>(new DurationHolder(callback)));
}

void AudioRender::OnRenderEvent(uint32_t) {}

void AudioRender::OnPlayEnd() {
  if (!running_.load(std::memory_order_relaxed)) {
    XWriteStandardErrorText(
        "[Veltrane][INFO][AudioRender] OnPlayEnd: in destructor, skip callback\n");
    return;
  }
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "OnPlayEnd: 播放结束回调");
  PostPlaybackOver(started_.load(std::memory_order_acquire), true);
}

void AudioRender::PostPlaybackOver(uint64_t start, bool notify) {
  // Only a weak reference leaves the lock: the strong owners all drop the listener on the
  // JavaScript thread.
  std::weak_ptr<IAudioAddonRenderListener> weak;
  if (notify) {
    std::lock_guard<std::mutex> guard(listener_lock_);
    weak = listener_;
  }
  PostToJsThread(dispatcher_, [weak, self = weak_from_this(), start] {
    // Before the listener, which may throw, or start the playback again with a hold of its own.
    if (std::shared_ptr<AudioRender> render = self.lock()) render->playing_.End(start);
    if (std::shared_ptr<IAudioAddonRenderListener> listener = weak.lock()) listener->OnPlayEnd();
  });
}

uint32_t AudioRender::LoopRoutine(void* context) {
  AudioRender& self = *static_cast<AudioRender*>(context);
  XLoopMessage message;
  while (self.running_.load(std::memory_order_relaxed)) {
    // With a valid queue an unlimited wait returns only with a message; never dispatch the
    // record of a failed one.
    if (!XGetLoopMessage(self.loop_, X_INFINITE, &message)) break;
    if (message.id < kMsgCount) kHandlers[message.id](self, message.wParam, message.lParam);
  }
  self.ReleaseRender(false);
  while (XGetLoopMessage(self.loop_, 0, &message)) FreeMessage(message.id, message.wParam);
  return 0;
}

void AudioRender::ReleaseRender(bool stop) {
  if (render_ == nullptr) return;
  if (stop) render_->Stop();
  render_->Release();
  render_ = nullptr;
}

void AudioRender::HandleQuit(AudioRender& self, uintptr_t, uintptr_t) {
  self.running_.store(false, std::memory_order_relaxed);
}

void AudioRender::HandleInit(AudioRender& self, uintptr_t wParam, uintptr_t lParam) {
  if (self.render_ != nullptr) {
    AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "HandleInit: 释放旧的 render 实例");
    self.ReleaseRender(true);
    // Its playback, if one runs, ends here without an end of playback.
    self.PostPlaybackOver(self.started_.load(std::memory_order_relaxed), false);
  }
  std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(wParam));
  if (path == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "HandleInit: new_path 为空");
    return;
  }
  const uint32_t file_type = static_cast<uint32_t>(lParam);
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "HandleInit: 初始化文件=%s, fileType=%u", path->c_str(),
                file_type);
  if (self.factory_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "HandleInit: factory_ 为空, 可能是构造时加载动态库失败");
    return;
  }
  void* object = nullptr;
  HRESULT hr = self.factory_->CreateInstance(nullptr, kIidEngineRender, &object);
  if (FAILED(hr) || object == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "HandleInit: CreateInstance 失败, hr=0x%08X (%s)",
                  static_cast<unsigned>(hr), HResultName(hr));
    return;
  }
  self.render_ = static_cast<IEngineRender*>(object);
  if (file_type > 1) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "HandleInit: 不支持的 fileType=%u, 仅支持 0(wav) 和 1(silk)", file_type);
    self.ReleaseRender(false);
    return;
  }
  hr = self.render_->InitFromFile(path->c_str(), file_type == 0 ? kEngineFileWav : kEngineFileSilk);
  path.reset();
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "HandleInit: InitFromFile 失败, hr=0x%08X (%s), fileType=%u",
                  static_cast<unsigned>(hr), HResultName(hr), file_type);
    self.ReleaseRender(false);
    return;
  }
  self.render_->SetCallBack(&self);
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "HandleInit: 初始化完成");
}

bool AudioRender::ReadyFor(const char* skipped, const char* doing) const {
  if (render_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_WARN, kTag, "%s", skipped);
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "%s", doing);
  return true;
}

void AudioRender::HandleStart(AudioRender& self, uintptr_t wParam, uintptr_t) {
  const uint64_t start = static_cast<uint64_t>(wParam);
  self.started_.store(start, std::memory_order_release);
  // A start that plays nothing has no end of playback to wait for.
  if (!self.ReadyFor("HandleStart: render_ 为空, 跳过", "HandleStart: 执行 Start") ||
      FAILED(self.render_->Start())) {
    self.PostPlaybackOver(start, false);
  }
}

void AudioRender::HandlePause(AudioRender& self, uintptr_t, uintptr_t) {
  if (self.ReadyFor("HandlePause: render_ 为空, 跳过", "HandlePause: 执行 Pause"))
    self.render_->Pause();
}

void AudioRender::HandleStop(AudioRender& self, uintptr_t, uintptr_t) {
  if (self.ReadyFor("HandleStop: render_ 为空, 跳过", "HandleStop: 执行 Stop 并释放"))
    self.ReleaseRender(true);
}

void AudioRender::HandleSetVolume(AudioRender& self, uintptr_t wParam, uintptr_t) {
  if (self.render_ == nullptr) return;
  const uint32_t bits = static_cast<uint32_t>(wParam);
  float volume;
  std::memcpy(&volume, &bits, sizeof(volume));
  self.render_->SetVolume(volume);
}

void AudioRender::HandleSetPos(AudioRender& self, uintptr_t wParam, uintptr_t) {
  if (self.render_ == nullptr) return;
  self.render_->SetCurrentPosition(static_cast<int32_t>(static_cast<uint32_t>(wParam)));
}

template <class Callback>
void AudioRender::Answer(uintptr_t holder,
                         HRESULT (*query)(IEngineRender* render, int32_t* value)) {
  std::unique_ptr<std::shared_ptr<Callback>> owned(
      reinterpret_cast<std::shared_ptr<Callback>*>(holder));
  // Without an engine object the callback is dropped unanswered.
  if (owned == nullptr || render_ == nullptr) return;
  int32_t value = 0;
  query(render_, &value);
  PostToJsThread(dispatcher_, [callback = std::move(*owned), value] { callback->OnResult(value); });
}

void AudioRender::HandleGetPos(AudioRender& self, uintptr_t wParam, uintptr_t) {
  self.Answer<IGetCurrentPositionResultCallback>(wParam, [](IEngineRender* render, int32_t* value) {
    return render->GetCurrentPosition(value);
  });
}

void AudioRender::HandleGetDuration(AudioRender& self, uintptr_t wParam, uintptr_t) {
  self.Answer<IGetDurationResultCallback>(
      wParam, [](IEngineRender* render, int32_t* value) { return render->GetDuration(value); });
}

}  // namespace

std::shared_ptr<IAudioAddonRender> CreateAudioRender(JsDispatcherRef dispatcher) {
  return std::make_shared<AudioRender>(std::move(dispatcher));
}

}  // namespace voice
