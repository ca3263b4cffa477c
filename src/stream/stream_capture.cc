// The engine: its interface, the PCM path, the chunk boundary rule and the stop sequence.
#include "stream/stream_capture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "logging/audio_log.h"
#include "platform/x_platform.h"
#include "stream/silk_format.h"
#include "stream/stream_capture_internal.h"
#include "stream/stream_file.h"

// PCM deliveries drive a recording: an accepted buffer is counted, encoded into the open chunk
// file and checked against the chunk's byte limit, and a closed chunk is reported before its
// number and offset advance. All stream times are computed from byte counts, not read from a
// clock. The recording state is guarded by the engine lock, while the forward target and the
// device event setting are atomics read outside it. Stop first shuts out further buffers, then
// flushes the waveform and reports the last chunk.
uint32_t StreamBytesForMs(int32_t ms, const StreamCaptureConfig& config) {
  if (ms <= 0 || config.sample_rate <= 0 || config.channel <= 0) return 0;
  // Below 2^63: neither factor exceeds 2^31 - 1, and the frame is at most 2^32 bytes.
  const uint64_t per_second =
      static_cast<uint64_t>(config.sample_rate) * static_cast<uint64_t>(config.channel) * 2;
  // A span longer than 32 bits of bytes saturates instead of wrapping around to a short one,
  // also when the product itself would not fit 64 bits.
  if (per_second > UINT64_MAX / static_cast<uint64_t>(ms)) return UINT32_MAX;
  // Multiplying before dividing keeps spans below a second: 200 ms of 16000 Hz mono is 200 * 32000
  // / 1000 = 6400 bytes.
  const uint64_t bytes = static_cast<uint64_t>(ms) * per_second / 1000;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// The inverse of StreamBytesForMs, rounded down to whole milliseconds: 6400 bytes at 16000 Hz mono
// give 6400 * 1000 / 32000 = 200 ms.
uint32_t StreamElapsedMs(uint32_t bytes, const StreamCaptureConfig& config) {
  if (config.sample_rate <= 0 || config.channel * 2 <= 0) return 0;
  uint32_t per_second =
      static_cast<uint32_t>(static_cast<int64_t>(config.sample_rate) * config.channel * 2);
  // A rate so large that it wraps to 0 in 32 bits has no meaningful clock either.
  if (per_second == 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 1000 / per_second);
}

namespace {

// Stream time moves only with counted PCM, so a pause in delivery adds nothing to it.
uint32_t CurrentStreamMs(const StreamCapture* sc) {
  return StreamElapsedMs(sc->total_pcm_bytes_, sc->config_);
}

// Calls the callback without a null check, so the caller has to test chunk_callback_ first.
void ReportChunk(StreamCapture* sc, const StreamChunkInfo& info) {
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG,
                "CloseChunkFile: 分片 chunk#%d 完成, 时长=%ums, 区间=[%u-%u]ms, offset=%u bytes, "
                "file_size=%u bytes, is_last=%d, 文件=%s",
                info.chunk_index, info.duration_ms, info.start_ms, info.end_ms, info.offset,
                info.file_size, info.is_last, info.path);
  sc->chunk_callback_(&info, sc->chunk_user_);
}

void DeleteEmptyChunk(StreamCapture* sc) {
  AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "CloseChunkFile: 分片 chunk#%d 文件大小为0, 跳过回调",
                sc->chunk_index_);
  if (RemoveFileUtf8(sc->path_) != 0) {
    // errno is saved before the logging calls, which may change it.
    int err = errno;
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG,
                  "CloseChunkFile: 删除空文件失败, 路径=%s, errno=%d(%s)", sc->path_, err,
                  strerror(err));
  }
}

// Closes the open chunk, reports it and moves on to the next chunk number.
void CloseChunkFile(StreamCapture* sc, bool is_last_request) {
  if (!StreamFileIsOpen(&sc->file_)) return;
  AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG,
                "CloseChunkFile: 关闭分片 chunk#%d, chunk_pcm_bytes=%u, is_last=%d",
                sc->chunk_index_, sc->chunk_pcm_bytes_, is_last_request ? 1 : 0);
  // The size is known only once the file is finished, because buffered data may reach the disk as
  // late as the close.
  uint32_t file_size = FinishChunkFile(sc, is_last_request);
  uint32_t duration_ms = StreamElapsedMs(sc->chunk_pcm_bytes_, sc->config_);
  uint32_t end_ms = CurrentStreamMs(sc);
  // Both conditions hold only on the path from Stop, which sets stopping_ before it asks for the
  // last chunk.
  bool is_last = is_last_request && sc->stopping_;

  if (is_last && file_size == 0) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG,
                  "CloseChunkFile: 最后分片 chunk#%d 文件为空, 写入静音数据兜底", sc->chunk_index_);
    // The silence carries the SILK header only if header_written_ is still false for this
    // recording.
    file_size = WritePlaceholderFile(sc->path_, !sc->header_written_);
  }

  // The last chunk is reported even when its placeholder could not be written and the size is 0,
  // so the receiver still learns that the recording ended. Without a callback, a file with content
  // stays on disk unreported.
  if (sc->chunk_callback_ != nullptr && (file_size > 0 || is_last)) {
    StreamChunkInfo info = {sc->path_,   sc->chunk_index_,    sc->offset_, file_size,
                            duration_ms, sc->chunk_start_ms_, end_ms,      is_last ? 1 : 0};
    ReportChunk(sc, info);
  } else if (file_size == 0) {
    DeleteEmptyChunk(sc);
  }

  bool follow = sc->wave_interval_bytes_ == 0;
  // The follow batch goes out before chunk_index_ advances, so that it belongs to the chunk just
  // reported.
  if (follow) DeliverFollowBatch(sc);
  // Files of 700 and 650 bytes get the offsets 0 and 700, and the next one 1350. An empty chunk
  // adds nothing here but still uses up its number.
  sc->offset_ += file_size;
  sc->chunk_index_ += 1;
  if (follow) ResetWaveBatch(sc);
}

// Reports the last chunk of a recording whose stop found no chunk file open.
void ReportPlaceholderChunk(StreamCapture* sc) {
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG,
                "Stop: 分片文件未打开, 补发 is_last=1 通知 (构造静音分片文件)");
  // Stays 0 when no path can be built; the notice with is_last 1 is sent all the same.
  uint32_t file_size = 0;
  if (BuildChunkPath(sc, sc->chunk_index_)) {
    file_size = WritePlaceholderFile(sc->path_, !sc->header_written_);
  } else {
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                  "WritePlaceholderFile: 打开文件失败, 路径=%s, errno=%d(%s)", sc->path_,
                  ENAMETOOLONG, strerror(ENAMETOOLONG));
    // No file exists, so no cut name is handed out either.
    sc->path_[0] = '\0';
  }
  // The placeholder counts no recorded audio, so start and end are the same moment: after 1000 ms
  // of PCM both are 1000 and the duration is 0.
  uint32_t now_ms = CurrentStreamMs(sc);
  StreamChunkInfo info = {sc->path_, sc->chunk_index_, sc->offset_, file_size,
                          0,         now_ms,           now_ms,      1};
  // No chunk file is closed here, so no close line is logged: the Stop line above stands for it.
  sc->chunk_callback_(&info, sc->chunk_user_);
}

void ProcessPcmData(StreamCapture* sc, const uint8_t* data, uint32_t size) {
  std::lock_guard<std::mutex> guard(sc->lock_);
  // Tested under the lock, so a buffer that was waiting while Stop set its flag is dropped here.
  if (!sc->started_ || sc->stop_requested_ || data == nullptr || size == 0) return;

  // A chunk file is opened by the first buffer that needs it, not at the previous close. A Stop
  // right after a chunk boundary therefore finds no open file and takes the placeholder path.
  if (!StreamFileIsOpen(&sc->file_)) {
    // Read before this buffer is counted, so a chunk starts at the time where the one before it
    // ended.
    sc->chunk_start_ms_ = CurrentStreamMs(sc);
    OpenChunkFile(sc);  // a failure is logged there; the next buffer tries again
  }
  sc->total_pcm_bytes_ += size;
  EncodeSilkData(sc, data, size);
  sc->chunk_pcm_bytes_ += size;

  // Only for a waveform interval of its own; in follow mode CloseChunkFile delivers the batch.
  if (sc->wave_interval_bytes_ > 0) {
    sc->wave_fill_ += size;
    if (sc->wave_fill_ >= sc->wave_interval_bytes_) FlushWaveCallback(sc);
  }
  // Buffers are never split, so a chunk can exceed its limit: with 6400 bytes and buffers of 4000,
  // it closes at 8000, which is 250 ms at 16000 Hz mono. A limit of 0 keeps one file open until
  // Stop.
  if (sc->interval_bytes_ > 0 && sc->chunk_pcm_bytes_ >= sc->interval_bytes_) {
    CloseChunkFile(sc, false);
  }
}

// Detaches the receiver from the bound capture object; once this returns the capture object
// no longer calls into the engine.
void DetachCapture(StreamCapture* sc) {
  if (sc->capture_ == nullptr) return;
  // Called without the engine lock: a delivery in progress needs that lock, and waiting for it
  // here while holding the lock could deadlock.
  sc->capture_->SetCallBack(nullptr);
  sc->capture_ = nullptr;
}

}  // namespace

void StreamCaptureCallBack::AudioCaptureData(const uint8_t* data, uint32_t size, int64_t a,
                                             int32_t b) {
  StreamCapture* sc = owner_;
  if (sc == nullptr) return;
  ProcessPcmData(sc, data, size);
  // Forwarding happens after ProcessPcmData has released the lock and does not depend on the
  // recording state: buffers the engine drops while idle or stopping are passed on too.
  IAudioCaptureCallBack* forward = sc->forward_.load(std::memory_order_acquire);
  if (forward != nullptr) forward->AudioCaptureData(data, size, a, b);
}

void StreamCaptureCallBack::AudioDeviceEvent(int32_t event, int32_t is_input) {
  StreamCapture* sc = owner_;
  if (sc == nullptr) return;
  AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG, "AudioDeviceEvent: event=%d, is_input=%d", event,
                is_input);
  StreamDeviceEventCallback callback = sc->device_callback_.load(std::memory_order_acquire);
  if (callback != nullptr) {
    callback(event, is_input, sc->device_user_.load(std::memory_order_acquire));
  }
  IAudioCaptureCallBack* forward = sc->forward_.load(std::memory_order_acquire);
  if (forward != nullptr) forward->AudioDeviceEvent(event, is_input);
}

void StreamCapture_DefaultConfig(StreamCaptureConfig* config) {
  if (config == nullptr) return;
  *config = {16000, 1, 200, 0, voice::kSilkDefaultBitrate, voice::kSilkDefaultComplexity};
}

StreamCapture* StreamCapture_Create(const char* output_dir, const StreamCaptureConfig* config) {
  if (output_dir == nullptr || config == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG, "Create: 参数无效, output_dir=%p, config=%p",
                  static_cast<const void*>(output_dir), static_cast<const void*>(config));
    return nullptr;
  }
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG,
                "Create: output_dir=%s, sample_rate=%d, channel=%d, chunk_interval=%dms",
                output_dir, config->sample_rate, config->channel, config->chunk_interval);

  // The config is copied into the record, and a failed allocation gives null instead of an
  // exception.
  StreamCapture* sc = new (std::nothrow) StreamCapture(*config);
  if (sc == nullptr) return nullptr;
  size_t length = strlen(output_dir);
  sc->output_dir_ = static_cast<char*>(malloc(length + 1));
  if (sc->output_dir_ == nullptr) {
    delete sc;
    return nullptr;
  }
  memcpy(sc->output_dir_, output_dir, length + 1);
  // The length test keeps an empty string from being indexed at -1.
  if (length > 0 && (output_dir[length - 1] == '/' || output_dir[length - 1] == '\\')) {
    sc->output_dir_[length - 1] = '\0';
  }
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Create: 完成, sc=%p", static_cast<void*>(sc));
  return sc;
}

HRESULT StreamCapture_Bindcapture(StreamCapture* sc, IEngineCapture* capture,
                                  IAudioCaptureCallBack* forward) {
  if (sc == nullptr || capture == nullptr) return E_POINTER;
  // A capture object bound earlier must not keep calling this engine's receiver.
  if (sc->capture_ != capture) DetachCapture(sc);
  sc->capture_ = capture;
  // Stored before the receiver is attached, so the first delivered buffer already finds its
  // forward target.
  sc->forward_.store(forward, std::memory_order_release);
  // capture_ stays set even if attaching fails, so a later Destroy or rebind still detaches.
  return capture->AttachCallBack(&sc->receiver_);
}

void StreamCapture_SetChunkCallback(StreamCapture* sc, StreamChunkCallback callback, void* user) {
  if (sc == nullptr) return;
  // The lock changes callback and user pointer as a pair and waits for a running callback; after
  // the return the old one is not called again.
  std::lock_guard<std::mutex> guard(sc->lock_);
  sc->chunk_callback_ = callback;
  sc->chunk_user_ = user;
}

void StreamCapture_SetWaveCallback(StreamCapture* sc, StreamWaveCallback callback, void* user) {
  if (sc == nullptr) return;
  std::lock_guard<std::mutex> guard(sc->lock_);
  sc->wave_callback_ = callback;
  sc->wave_user_ = user;
}

void StreamCapture_SetDeviceEventCallback(StreamCapture* sc, StreamDeviceEventCallback callback,
                                          void* user) {
  if (sc == nullptr) return;
  // The user pointer is stored first: a thread that loads the new callback with acquire order then
  // also sees the pointer that belongs to it.
  sc->device_user_.store(user, std::memory_order_release);
  sc->device_callback_.store(callback, std::memory_order_release);
}

HRESULT StreamCapture_Start(StreamCapture* sc) {
  if (sc == nullptr) return E_POINTER;
  // A capture object left running by Reset may still deliver PCM, so Start takes the lock.
  std::lock_guard<std::mutex> guard(sc->lock_);
  if (sc->started_) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "Start: 已经启动, 跳过");
    return E_FAIL;
  }
  const StreamCaptureConfig& config = sc->config_;
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG,
                "Start: 开始启动, chunk_interval=%dms, wave_interval=%dms", config.chunk_interval,
                config.wave_interval);
  sc->chunk_index_ = 0;
  sc->header_written_ = false;
  sc->total_pcm_bytes_ = 0;
  sc->write_error_logged_ = false;
  sc->offset_ = 0;
  sc->stopping_ = false;
  sc->chunk_start_ms_ = 0;
  // Buffers wait for the lock until Start returns, so the interval and waveform setup below is
  // complete before the first one is processed.
  sc->started_ = true;

  if (config.chunk_interval >= 1) {
    sc->interval_bytes_ = StreamBytesForMs(config.chunk_interval, config);
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Start: 分片已启用, interval=%dms, interval_bytes=%u",
                  config.chunk_interval, sc->interval_bytes_);
  } else {
    sc->interval_bytes_ = 0;
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Start: 分片未启用");
  }
  SetupWave(sc);
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Start: 启动完成");
  return S_OK;
}

HRESULT StreamCapture_Stop(StreamCapture* sc) {
  if (sc == nullptr) return E_POINTER;
  uint32_t total_pcm_bytes;
  {
    std::lock_guard<std::mutex> guard(sc->lock_);
    // On an idle engine, or while another Stop is under way, nothing is reported a second time.
    if (!sc->started_ || sc->stop_requested_) return S_OK;
    // Every buffer that gets the lock after this is dropped.
    sc->stop_requested_ = true;
    total_pcm_bytes = sc->total_pcm_bytes_;
  }
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Stop: 开始停止, total_pcm_bytes=%u", total_pcm_bytes);

  // Between the two locked sections waiting buffers may get the lock, but they see stop_requested_
  // and leave without touching the recording.
  std::lock_guard<std::mutex> guard(sc->lock_);
  // Delivers the incomplete batch of a separate waveform interval; a follow batch leaves with the
  // chunk close below.
  if (sc->wave_interval_bytes_ > 0 && sc->wave_count_ > 0) {
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Stop: 刷新剩余声纹数据, wave#%d, wave_count=%u",
                  sc->wave_index_, sc->wave_count_);
    FlushWaveCallback(sc);
  }
  // Must come before CloseChunkFile, which marks a chunk as last only when this is set.
  sc->stopping_ = true;
  if (StreamFileIsOpen(&sc->file_)) {
    AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Stop: 关闭未完成的分片 chunk#%d", sc->chunk_index_);
    CloseChunkFile(sc, true);
  } else if (sc->chunk_callback_ != nullptr) {
    ReportPlaceholderChunk(sc);
  }
  // Both flags are cleared in the same locked section, after the last report, so a new Start is
  // refused until this recording is fully closed.
  sc->started_ = false;
  sc->stop_requested_ = false;
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Stop: 停止完成, 共生成 %d 个分片", sc->chunk_index_);
  return S_OK;
}

HRESULT StreamCapture_Reset(StreamCapture* sc) {
  if (sc == nullptr) return E_POINTER;
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Reset: 重置状态");
  // Runs before the lock is taken, because Stop locks the same non-recursive mutex, and before the
  // encoder is freed, because closing the last chunk may still need it. The binding, the callbacks
  // and the output folder survive a reset.
  StreamCapture_Stop(sc);
  {
    // The capture object may keep delivering after a reset; its buffers wait for the lock.
    std::lock_guard<std::mutex> guard(sc->lock_);
    FreeSilkEncoder(sc);
    sc->chunk_index_ = 0;
    sc->header_written_ = false;
    sc->chunk_pcm_bytes_ = 0;
    sc->chunk_file_bytes_ = 0;
    sc->offset_ = 0;
    sc->interval_bytes_ = 0;
    sc->stopping_ = false;
    sc->started_ = false;
    sc->total_pcm_bytes_ = 0;
    sc->wave_interval_bytes_ = 0;
    sc->wave_fill_ = 0;
    sc->wave_index_ = 0;
  }
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Reset: 完成");
  return S_OK;
}

void StreamCapture_Destroy(StreamCapture* sc) {
  if (sc == nullptr) return;
  AudioLogPrint(AUDIO_LOG_INFO, STREAM_TAG, "Destroy: 释放 StreamCapture 实例, sc=%p",
                static_cast<void*>(sc));
  // Detaching comes first, so no delivery can reach the engine while it is stopped and freed. The
  // Stop that follows may still run the chunk and wave callbacks on this thread.
  DetachCapture(sc);
  StreamCapture_Stop(sc);
  if (StreamFileIsOpen(&sc->file_)) StreamFileFinish(&sc->file_);
  sc->receiver_.owner_ = nullptr;
  FreeSilkEncoder(sc);
  FreeWave(sc);
  // Allocated with malloc in Create, hence free here, while the record itself came from new.
  free(sc->output_dir_);
  delete sc;
}
