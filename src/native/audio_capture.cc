/*
 * Records audio through an engine capture object and offers that to JavaScript as a capture with
 * start, stop and a device listener. The constructor obtains the engine's factory and capture;
 * Init then sets device, format and output file and registers the object as the engine's callback,
 * CaptureStart and CaptureStop run the recording, and the destructor unwinds it all. Calls go
 * straight from the caller to the engine, while device events come back the other way and are
 * posted through the dispatcher to the JavaScript thread. A running recording also holds that
 * thread's event loop open.
 */
#include "native/audio_capture.h"

#include <iterator>
#include <utility>

#include "logging/audio_log.h"
#include "module/js_pending_work.h"
#include "engine_contract/engine_interfaces.h"
#include "native/engine_loader.h"
#include "native/error_text.h"
#include "platform/x_platform.h"

namespace voice {
namespace {

constexpr char kTag[] = "AudioCapture";

// The engine's file type and the name used in log lines for a JavaScript fileType.
struct OutputFileType {
  int32_t engine_type;
  const char* name;
};

// The index is the JavaScript fileType, so the order of the rows must not change and a new type
// goes at the end. The lookup takes its bound from the table's size, but the error text in Init
// lists the accepted numbers by hand.
constexpr OutputFileType kOutputFileTypes[] = {
    {kEngineFileWav, "wav"},    // fileType 0
    {kEngineFileSilk, "silk"},  // fileType 1
};

const OutputFileType* FindOutputFileType(int32_t file_type) {
  // The sign is tested first, so -1 is refused as 2 is; 0 and 1 give the wav and silk rows. The
  // pointer returned is into a static table and needs no freeing.
  if (file_type < 0 || file_type >= static_cast<int32_t>(std::size(kOutputFileTypes)))
    return nullptr;
  return &kOutputFileTypes[file_type];
}

class AudioCapture final : public IAudioAddonCapture,
                           public IAudioCaptureCallBack,
                           public std::enable_shared_from_this<AudioCapture> {
 public:
  explicit AudioCapture(JsDispatcherRef dispatcher);
  ~AudioCapture() override;

  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Called once by the factory, before the object is shared with the engine.
  void SetWeakSelf(std::weak_ptr<AudioCapture> self) { weak_self_ = std::move(self); }

  bool Init(int32_t is_input, int32_t sample, int32_t channel, const std::string& filePath,
            int32_t fileType) override;
  bool CaptureStart() override;
  void CaptureStop() override;
  void GetWaveBuffer(const std::shared_ptr<IGetWaveBufferCallback>& callback) override;
  bool HasMicrophone() override;
  void SetDeviceEventListener(
      const std::shared_ptr<IAudioAddonStreamDeviceEventListener>& listener) override;

  void AudioCaptureData(const uint8_t* data, uint32_t size, int64_t a, int32_t b) override;
  void AudioDeviceEvent(int32_t event, int32_t is_input) override;

 private:
  // Runs on the JavaScript thread: hands a device event to the listener, if one is set.
  void DeliverDeviceEvent(int32_t event, int32_t is_input);

  IClassFactory* factory_ = nullptr;
  // Null when the engine could not be set up; the methods that use the engine test it first. It
  // changes only in the constructor and the destructor.
  IEngineCapture* capture_ = nullptr;
  XHandle module_ = nullptr;
  // Weak, so setting a listener does not keep it alive: its owner must. No lock guards it, so it
  // must be set on the thread that delivers events.
  std::weak_ptr<IAudioAddonStreamDeviceEventListener> device_event_listener_;
  // Set once before the engine knows this object and not changed afterwards, which lets an engine
  // thread copy it without a lock.
  std::weak_ptr<AudioCapture> weak_self_;
  const JsDispatcherRef dispatcher_;
  // From a successful CaptureStart to CaptureStop or the end of the object.
  JsPendingWork recording_;
};

AudioCapture::AudioCapture(JsDispatcherRef dispatcher) : dispatcher_(std::move(dispatcher)) {
  if (LoadEngineFactory(kTag, &module_, &factory_)) {
    CreateEngineCapture(kTag, factory_, &capture_);
  }
}

AudioCapture::~AudioCapture() {
  // Printed whatever the log level, outside the logger.
  XWriteStandardErrorText("[Veltrane][INFO][AudioCapture] destructor: releasing resources\n");
  if (capture_ != nullptr) {
    // Once SetCallBack returns the engine calls this receiver no more.
    capture_->SetCallBack(nullptr);
    // The capture came from the factory, so it is released before the factory and module are.
    capture_->Release();
    capture_ = nullptr;
  }
  ReleaseEngineFactory(&module_, &factory_);
}

bool AudioCapture::Init(int32_t is_input, int32_t sample, int32_t channel,
                        const std::string& filePath, int32_t fileType) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag,
                "Init: is_input=%d, sample=%d, channel=%d, fileType=%d, filePath=%s", is_input,
                sample, channel, fileType, filePath.c_str());
  if (capture_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: capture_ 为空, 跳过");
    return false;
  }
  // The engine takes a C string: a path with a NUL in it would name another file.
  if (filePath.find('\0') != std::string::npos) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: filePath 含有 NUL 字符, 拒绝");
    return false;
  }
  // The steps run in a fixed order, device, format, file, then callback, and the first that fails
  // returns false without undoing those before it.
  HRESULT hr = capture_->Init(is_input);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: capture_->Init 失败, hr=0x%08X (%s), is_input=%d",
                  static_cast<unsigned>(hr), HResultName(hr), is_input);
    return false;
  }
  hr = capture_->SetOutputFormat(sample, channel);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Init: SetOutputFormat 失败, hr=0x%08X (%s), sample=%d, channel=%d",
                  static_cast<unsigned>(hr), HResultName(hr), sample, channel);
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Init: SetOutputFormat 成功, hr=0x%08X",
                static_cast<unsigned>(hr));
  const OutputFileType* type = FindOutputFileType(fileType);
  if (type == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: 不支持的 fileType=%d, 仅支持 0(wav) 和 1(silk)",
                  fileType);
    return false;
  }
  hr = capture_->SetOutPutFile(filePath.c_str(), type->engine_type);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Init: SetOutPutFile(%s) 失败, hr=0x%08X (%s), filePath=%s", type->name,
                  static_cast<unsigned>(hr), HResultName(hr), filePath.c_str());
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Init: SetOutPutFile(%s) 成功", type->name);
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Init: 完成");
  // The engine gets a plain pointer that owns nothing, which is why the destructor has to clear
  // it. Registering last means a failed Init has not registered this object.
  capture_->SetCallBack(this);
  return true;
}

bool AudioCapture::CaptureStart() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "CaptureStart: 开始录制");
  if (capture_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "CaptureStart: capture_ 为空");
    return false;
  }
  const HRESULT hr = capture_->Start();
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "CaptureStart: capture_->Start 失败, hr=0x%08X (%s)",
                  static_cast<unsigned>(hr), HResultName(hr));
    return false;
  }
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "CaptureStart: 录制已启动");
  // Begun only after the engine has started, so a failed start holds nothing. Starting twice still
  // takes one hold: after two starts a single CaptureStop gives it back.
  recording_.Begin(dispatcher_);
  return true;
}

void AudioCapture::CaptureStop() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "CaptureStop: 停止录制");
  if (capture_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "CaptureStop: capture_ 为空");
    return;
  }
  capture_->Stop();
  // Ended after the engine's Stop has returned, so the loop stays alive through it. Without a
  // start before it, this does nothing.
  recording_.End();
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "CaptureStop: 录制已停止");
}

void AudioCapture::GetWaveBuffer(const std::shared_ptr<IGetWaveBufferCallback>& callback) {
  if (capture_ == nullptr || callback == nullptr) return;
  // Both begin empty, so a call that fills in nothing is answered as empty data.
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  capture_->GetWaveBuffer(&buffer, &length);
  if (buffer == nullptr || length == 0) {
    AudioLogPrint(AUDIO_LOG_INFO, kTag, "GetWaveBuffer: buffer 为空或 length 为 0, 返回空数据");
    // An empty recording still answers the callback, with no bytes and length 0, whereas a null
    // capture_ returns without calling it.
    callback->OnResult({}, 0);
    return;
  }
  // The engine keeps its buffer: copy it at once, each byte read as a signed value.
  const std::vector<int8_t> values(reinterpret_cast<const int8_t*>(buffer),
                                   reinterpret_cast<const int8_t*>(buffer) + length);
  callback->OnResult(values, length);
}

bool AudioCapture::HasMicrophone() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "HasMicrophone: checking for available microphone");
  uint32_t count = 0;
  int32_t status = 0;
  // Asks the platform, not the engine, so it works even when capture_ is null. A failed query and
  // a count of 0 both give false; only the log tells them apart.
  switch (XCountCaptureDevices(&count, &status)) {
    case X_CAPTURE_DEVICES_INIT_FAILED:
      AudioLogPrint(AUDIO_LOG_ERROR, kTag, "HasMicrophone: CoInitializeEx failed, hr=0x%08X",
                    static_cast<unsigned>(status));
      return false;
    case X_CAPTURE_DEVICES_ENUMERATOR_FAILED:
      AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                    "HasMicrophone: CoCreateInstance for IMMDeviceEnumerator failed, hr=0x%08X",
                    static_cast<unsigned>(status));
      return false;
    case X_CAPTURE_DEVICES_ENUMERATE_FAILED:
      AudioLogPrint(AUDIO_LOG_ERROR, kTag, "HasMicrophone: EnumAudioEndpoints failed, hr=0x%08X",
                    static_cast<unsigned>(status));
      return false;
    case X_CAPTURE_DEVICES_COUNTED:
      break;
  }
  const bool found = count > 0;
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "HasMicrophone: found %u active capture device(s), result=%s",
                count, found ? "true" : "false");
  return found;
}

void AudioCapture::SetDeviceEventListener(
    const std::shared_ptr<IAudioAddonStreamDeviceEventListener>& listener) {
  // A null listener clears the slot, and later events are then dropped.
  device_event_listener_ = listener;
}

void AudioCapture::AudioCaptureData(const uint8_t*, uint32_t, int64_t, int32_t) {
  // The engine writes the recording itself.
}

void AudioCapture::AudioDeviceEvent(int32_t event, int32_t is_input) {
  AudioLogPrint(AUDIO_LOG_ERROR, kTag, "AudioDeviceEvent: event=%d, is_input=%d", event, is_input);
  // Only a weak reference travels: a task dropped on this engine thread then never ends the
  // object here, and one that runs late finds it gone.
  PostToJsThread(dispatcher_, [self = weak_self_, event, is_input] {
    // The strong reference lasts through the delivery, so a listener that lets go of the object's
    // last other owner cannot destroy it in the middle of the call.
    if (auto capture = self.lock()) capture->DeliverDeviceEvent(event, is_input);
  });
}

void AudioCapture::DeliverDeviceEvent(int32_t event, int32_t is_input) {
  if (auto listener = device_event_listener_.lock()) listener->OnDeviceEvent(event, is_input);
}

}  // namespace

std::shared_ptr<IAudioAddonCapture> CreateAudioCapture(JsDispatcherRef dispatcher) {
  // The result is not null even when the engine failed to load; Init and CaptureStart then return
  // false.
  auto capture = std::make_shared<AudioCapture>(std::move(dispatcher));
  // This cannot be done in the constructor, where no shared_ptr owns the object yet. It must
  // precede Init, after which the engine may report events.
  capture->SetWeakSelf(capture);
  return capture;
}

}  // namespace voice
