#include "native/audio_stream_capture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging/audio_log.h"
#include "module/js_pending_work.h"
#include "native/engine_loader.h"
#include "native/error_text.h"
#include "platform/x_platform.h"
#include "stream/stream_capture.h"

namespace voice {
namespace {

constexpr char kTag[] = "StreamCapture";

unsigned HrBits(HRESULT hr) { return static_cast<unsigned>(hr); }

// The SILK encoder of the chunk engine takes these input rates, and mono only.
bool SupportedSampleRate(int32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `dir` without the one trailing separator that the chunk engine leaves out of its paths.
size_t FolderBytes(const std::string& dir) {
  return !dir.empty() && IsSeparator(dir.back()) ? dir.size() - 1 : dir.size();
}

// True when `dir` names an existing folder. One trailing separator is left out of the query,
// as the chunk engine leaves it out of its paths, since the Windows runtime refuses it.
bool IsExistingFolder(const std::string& dir) {
  std::string query = dir;
  if (query.size() > 1 && IsSeparator(query.back()) && query[query.size() - 2] != ':') {
    query.pop_back();
  }
  XFileStat record;
  if (StatFileUtf8(query.c_str(), &record) != 0) return false;
  return XFileStatIsDirectory(&record);
}

class AudioStreamCapture final : public IAudioAddonStreamCapture,
                                 public std::enable_shared_from_this<AudioStreamCapture> {
 public:
  explicit AudioStreamCapture(JsDispatcherRef dispatcher);
  ~AudioStreamCapture() override;

  bool Init(const std::string& outputDir, int32_t sampleRate, int32_t channel) override;
  void SetChunkListener(const std::shared_ptr<IAudioAddonStreamChunkListener>& listener) override {
    chunk_listener_ = listener;
  }
  void SetWaveListener(const std::shared_ptr<IAudioAddonStreamWaveListener>& listener) override {
    wave_listener_ = listener;
  }
  void SetDeviceEventListener(
      const std::shared_ptr<IAudioAddonStreamDeviceEventListener>& listener) override {
    device_event_listener_ = listener;
  }
  void SetChunkInterval(int32_t intervalMs) override;
  void SetWaveInterval(int32_t intervalMs) override;
  bool Start(int32_t isInput, const std::string& filePath, int32_t fileType) override;
  void Stop() override;
  void Reset() override;

 private:
  bool InputIsValid(const std::string& outputDir, int32_t sampleRate, int32_t channel) const;
  bool SetOutputFile(const std::string& filePath, int32_t fileType);
  void Rebuild(const char* op);
  void DestroyEngine();
  void StopCaptureIfRecording(const char* op);
  // The recording is over: its hold on the event loop goes once the events that its end
  // posted have been delivered.
  void EndAfterLastEvents();

  // Chunk engine callbacks: they run with the engine lock held and only log, copy and post.
  static void OnChunkReadyStatic(const StreamChunkInfo* info, void* user);
  static void OnWaveReadyStatic(const StreamWaveInfo* info, void* user);
  static void OnDeviceEventStatic(int32_t event, int32_t is_input, void* user);

  const JsDispatcherRef dispatcher_;
  IClassFactory* factory_ = nullptr;
  IEngineCapture* capture_ = nullptr;
  XHandle module_ = nullptr;
  StreamCapture* sc_ = nullptr;
  StreamCaptureConfig config_;
  std::string outputDir_;
  std::weak_ptr<IAudioAddonStreamChunkListener> chunk_listener_;
  std::weak_ptr<IAudioAddonStreamWaveListener> wave_listener_;
  std::weak_ptr<IAudioAddonStreamDeviceEventListener> device_event_listener_;
  // The capture object was started by Start and not stopped since.
  bool capturing_ = false;
  // An earlier Start gave the capture object a whole-recording file.
  bool output_file_set_ = false;
  // From a successful Start until the last events of its recording are delivered.
  JsPendingWork recording_;
};

AudioStreamCapture::AudioStreamCapture(JsDispatcherRef dispatcher)
    : dispatcher_(std::move(dispatcher)) {
  StreamCapture_DefaultConfig(&config_);
  if (LoadEngineFactory(kTag, &module_, &factory_)) {
    CreateEngineCapture(kTag, factory_, &capture_);
  }
}

AudioStreamCapture::~AudioStreamCapture() {
  XWriteStandardErrorText("[Veltrane][INFO][StreamCapture] destructor: releasing resources\n");
  // The engine goes first: it detaches from the capture object, so no PCM reaches it later.
  if (sc_ != nullptr) {
    StreamCapture_Destroy(sc_);
    sc_ = nullptr;
  }
  if (capture_ != nullptr) {
    if (capturing_) capture_->Stop();
    capture_->Release();
    capture_ = nullptr;
  }
  ReleaseEngineFactory(&module_, &factory_);
}

bool AudioStreamCapture::InputIsValid(const std::string& outputDir, int32_t sampleRate,
                                      int32_t channel) const {
  if (outputDir.empty()) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: outputDir 无效, 路径为空");
    return false;
  }
  if (HasNul(outputDir)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: outputDir 无效, 路径含 NUL 字符, outputDir=%s",
                  outputDir.c_str());
    return false;
  }
  // Otherwise every chunk would fail to open, one ERROR line per buffer, in a recording that
  // reports success.
  if (FolderBytes(outputDir) > StreamCapture_MaxOutputDirBytes()) {
    AudioLogPrint(
        AUDIO_LOG_ERROR, kTag,
        "Init: outputDir 无效, 路径长 %zu 字节, 分片文件路径只容得下 %u 字节的目录, outputDir=%s",
        FolderBytes(outputDir), StreamCapture_MaxOutputDirBytes(), outputDir.c_str());
    return false;
  }
  if (!IsExistingFolder(outputDir)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: outputDir 无效, 不是已存在的目录, outputDir=%s",
                  outputDir.c_str());
    return false;
  }
  if (!SupportedSampleRate(sampleRate)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Init: 不支持的 sampleRate=%d, 仅支持 8000, 12000, 16000 和 24000", sampleRate);
    return false;
  }
  if (channel != 1) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: 不支持的 channel=%d, 仅支持 1", channel);
    return false;
  }
  return true;
}

bool AudioStreamCapture::Init(const std::string& outputDir, int32_t sampleRate, int32_t channel) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Init: outputDir=%s, sampleRate=%d, channel=%d",
                outputDir.c_str(), sampleRate, channel);
  // Refused input changes nothing: an earlier engine and its recording go on.
  if (!InputIsValid(outputDir, sampleRate, channel)) return false;
  outputDir_ = outputDir;
  config_.sample_rate = sampleRate;
  config_.channel = channel;
  if (sc_ != nullptr) {
    AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Init: 销毁旧的 StreamCapture 实例");
    DestroyEngine();
    StopCaptureIfRecording("Init");
  }
  sc_ = StreamCapture_Create(outputDir_.c_str(), &config_);
  if (sc_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Init: StreamCapture_Create 失败");
    return false;
  }
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Init: StreamCapture 创建成功, sc_=%p",
                static_cast<void*>(sc_));
  return true;
}

void AudioStreamCapture::SetChunkInterval(int32_t intervalMs) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "SetChunkInterval: intervalMs=%d", intervalMs);
  config_.chunk_interval = intervalMs;
  Rebuild("SetChunkInterval");
}

void AudioStreamCapture::SetWaveInterval(int32_t intervalMs) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "SetWaveInterval: intervalMs=%d", intervalMs);
  config_.wave_interval = intervalMs;
  Rebuild("SetWaveInterval");
}

// Replaces an existing engine by one with the current configuration; without one the value
// only waits for the next Init.
void AudioStreamCapture::Rebuild(const char* op) {
  if (sc_ == nullptr) return;
  if (config_.sample_rate > 0) {
    AudioLogPrint(AUDIO_LOG_WARN, kTag, "%s: 重建 StreamCapture 实例以应用新配置", op);
  }
  DestroyEngine();
  StopCaptureIfRecording(op);
  sc_ = StreamCapture_Create(outputDir_.c_str(), &config_);
  if (sc_ == nullptr) AudioLogPrint(AUDIO_LOG_ERROR, kTag, "%s: StreamCapture_Create 失败", op);
}

// Ends the engine, reporting a running recording's last chunk. The engine detaches its
// receiver from the capture object first, so no callback can reach it afterwards.
void AudioStreamCapture::DestroyEngine() {
  StreamCapture_Destroy(sc_);
  sc_ = nullptr;
}

// Whatever ends the chunk engine's recording also closes the microphone, after the engine.
void AudioStreamCapture::StopCaptureIfRecording(const char* op) {
  if (!capturing_ || capture_ == nullptr) return;
  capture_->Stop();
  capturing_ = false;
  EndAfterLastEvents();
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "%s: AudioCapture 已停止", op);
}

void AudioStreamCapture::EndAfterLastEvents() {
  if (!recording_.IsPending()) return;
  // Tasks run in posting order: this one comes after the last chunk and wave.
  PostToJsThread(dispatcher_, [weak = weak_from_this(), start = recording_.LatestStart()] {
    if (auto owner = weak.lock()) owner->recording_.End(start);
  });
}

// Gives the capture object its whole-recording file; an empty path clears a file that an
// earlier Start set, so that this recording cannot overwrite it.
bool AudioStreamCapture::SetOutputFile(const std::string& filePath, int32_t fileType) {
  int32_t engine_type = kEngineFileWav;
  if (filePath.empty()) {
    if (!output_file_set_) return true;
  } else if (fileType == 0 || fileType == 1) {
    engine_type = fileType == 0 ? kEngineFileWav : kEngineFileSilk;
  } else {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: 不支持的 fileType=%d, 仅支持 0(wav) 和 1(silk)",
                  fileType);
    return false;
  }
  const HRESULT hr = capture_->SetOutPutFile(filePath.c_str(), engine_type);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Start: SetOutPutFile 失败, hr=0x%08X (%s), filePath=%s, fileType=%d", HrBits(hr),
                  HResultName(hr), filePath.c_str(), fileType);
    return false;
  }
  output_file_set_ = !filePath.empty();
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Start: SetOutPutFile 成功, filePath=%s", filePath.c_str());
  return true;
}

bool AudioStreamCapture::Start(int32_t isInput, const std::string& filePath, int32_t fileType) {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Start: isInput=%d, filePath=%s, fileType=%d", isInput,
                filePath.c_str(), fileType);
  if (capture_ == nullptr || sc_ == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: capture_=%p, sc_=%p, 实例无效",
                  static_cast<void*>(capture_), static_cast<void*>(sc_));
    return false;
  }
  if (HasNul(filePath)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: filePath 无效, 路径含 NUL 字符, filePath=%s",
                  filePath.c_str());
    return false;
  }
  HRESULT hr = capture_->Init(isInput);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Start: AudioCapture Init 失败, hr=0x%08X (%s), isInput=%d", HrBits(hr),
                  HResultName(hr), isInput);
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Start: AudioCapture Init 成功");

  hr = capture_->SetOutputFormat(config_.sample_rate, config_.channel);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag,
                  "Start: SetOutputFormat 失败, hr=0x%08X (%s), sample_rate=%d, channel=%d",
                  HrBits(hr), HResultName(hr), config_.sample_rate, config_.channel);
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Start: SetOutputFormat 成功, sample_rate=%d, channel=%d",
                config_.sample_rate, config_.channel);

  if (!SetOutputFile(filePath, fileType)) return false;

  hr = StreamCapture_Bindcapture(sc_, capture_, nullptr);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: StreamCapture_Bindcapture 失败, hr=0x%08X (%s)",
                  HrBits(hr), HResultName(hr));
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Start: StreamCapture 绑定成功");

  StreamCapture_SetChunkCallback(sc_, &AudioStreamCapture::OnChunkReadyStatic, this);
  StreamCapture_SetWaveCallback(sc_, &AudioStreamCapture::OnWaveReadyStatic, this);
  StreamCapture_SetDeviceEventCallback(sc_, &AudioStreamCapture::OnDeviceEventStatic, this);

  hr = StreamCapture_Start(sc_);
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: StreamCapture_Start 失败, hr=0x%08X (%s)",
                  HrBits(hr), HResultName(hr));
    return false;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Start: 分片处理引擎已启动");

  hr = capture_->Start();
  if (FAILED(hr)) {
    AudioLogPrint(AUDIO_LOG_ERROR, kTag, "Start: 采集启动失败, hr=0x%08X (%s)", HrBits(hr),
                  HResultName(hr));
    // No PCM came, so the recording ends unreported: without the chunk and wave callbacks
    // the engine's stop writes no placeholder. The next Start registers them again.
    StreamCapture_SetChunkCallback(sc_, nullptr, nullptr);
    StreamCapture_SetWaveCallback(sc_, nullptr, nullptr);
    StreamCapture_Stop(sc_);
    return false;
  }
  capturing_ = true;
  recording_.Begin(dispatcher_);
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Start: 采集已启动");
  return true;
}

void AudioStreamCapture::Stop() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Stop: 停止采集和分片处理");
  if (sc_ != nullptr) {
    StreamCapture_Stop(sc_);
    AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Stop: StreamCapture 已停止");
  }
  if (capture_ != nullptr) {
    capture_->Stop();
    capturing_ = false;
    AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "Stop: AudioCapture 已停止");
  }
  EndAfterLastEvents();
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Stop: 完成");
}

void AudioStreamCapture::Reset() {
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Reset: 重置状态");
  if (sc_ != nullptr) {
    StreamCapture_Reset(sc_);
    StopCaptureIfRecording("Reset");
  }
  AudioLogPrint(AUDIO_LOG_INFO, kTag, "Reset: 完成");
}

void AudioStreamCapture::OnChunkReadyStatic(const StreamChunkInfo* info, void* user) {
  if (user == nullptr || info == nullptr) return;
  auto* self = static_cast<AudioStreamCapture*>(user);
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag,
                "OnChunkReady: 分片 chunk#%d, 时长=%ums, 区间=[%u-%u]ms, offset=%u, file_size=%u, "
                "is_last=%d",
                info->chunk_index, info->duration_ms, info->start_ms, info->end_ms, info->offset,
                info->file_size, info->is_last);
  // The seven numbers in the order of StreamChunkInfo, as the listener takes them.
  struct Numbers {
    int32_t chunk_index, offset, file_size, duration_ms, start_ms, end_ms, is_last;
  } n = {info->chunk_index,
         static_cast<int32_t>(info->offset),
         static_cast<int32_t>(info->file_size),
         static_cast<int32_t>(info->duration_ms),
         static_cast<int32_t>(info->start_ms),
         static_cast<int32_t>(info->end_ms),
         info->is_last};
  PostToJsThread(self->dispatcher_, [weak = self->weak_from_this(),
                                     path = std::string(info->path ? info->path : ""), n] {
    auto owner = weak.lock();
    if (owner == nullptr) return;
    auto listener = owner->chunk_listener_.lock();
    if (listener == nullptr) return;
    listener->OnChunkReady(path, n.chunk_index, n.offset, n.file_size, n.duration_ms, n.start_ms,
                           n.end_ms, n.is_last);
  });
}

void AudioStreamCapture::OnWaveReadyStatic(const StreamWaveInfo* info, void* user) {
  if (user == nullptr || info == nullptr) return;
  auto* self = static_cast<AudioStreamCapture*>(user);
  AudioLogPrint(AUDIO_LOG_DEBUG, kTag, "OnWaveReady: chunk#%d, wave_count=%u", info->index,
                info->wave_count);
  std::vector<uint8_t> values;
  if (info->data != nullptr && info->wave_count > 0) {
    values.assign(info->data, info->data + info->wave_count);
  }
  PostToJsThread(self->dispatcher_,
                 [weak = self->weak_from_this(), index = info->index, values = std::move(values)] {
                   auto owner = weak.lock();
                   if (owner == nullptr) return;
                   auto listener = owner->wave_listener_.lock();
                   if (listener == nullptr) return;
                   listener->OnWaveReady(index, values);
                 });
}

void AudioStreamCapture::OnDeviceEventStatic(int32_t event, int32_t is_input, void* user) {
  if (user == nullptr) return;
  auto* self = static_cast<AudioStreamCapture*>(user);
  AudioLogPrint(AUDIO_LOG_ERROR, kTag, "OnDeviceEvent: event=%d, is_input=%d", event, is_input);
  PostToJsThread(self->dispatcher_, [weak = self->weak_from_this(), event, is_input] {
    auto owner = weak.lock();
    if (owner == nullptr) return;
    auto listener = owner->device_event_listener_.lock();
    if (listener == nullptr) return;
    listener->OnDeviceEvent(event, is_input);
  });
}

}  // namespace

std::shared_ptr<IAudioAddonStreamCapture> CreateAudioStreamCapture(JsDispatcherRef dispatcher) {
  return std::make_shared<AudioStreamCapture>(std::move(dispatcher));
}

}  // namespace voice
