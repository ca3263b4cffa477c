// SILK chunk files: naming, the recording header, 20 ms frames, closing and measuring a
// file, and silent placeholder files.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SKP_Silk_SDK_API.h"
#include "logging/audio_log.h"
#include "platform/x_platform.h"
#include "stream/silk_format.h"
#include "stream/stream_capture_internal.h"
#include "stream/stream_file.h"

using voice::kSilkHeader;
using voice::kSilkHeaderBytes;
using voice::kSilkMaxPacketBytes;

namespace {

#if defined(_WIN32)
const char* const kChunkNameFormat = "%s\\chunk_%04d.silk";
#else
const char* const kChunkNameFormat = "%s/chunk_%04d.silk";
#endif

constexpr int kPlaceholderSamples = voice::SilkPacketSamples(voice::kSilkPlaceholderRate);

// Whether a sequence of file steps all succeeded, with the errno of the first that failed.
struct WriteOutcome {
  bool ok = true;
  int err = 0;
  void Note(bool step_ok) {
    if (step_ok || !ok) return;
    ok = false;
    err = errno;
  }
};

// Adds one frame (length, then packet); returns false when the file failed to take it.
bool WriteFrame(StreamFile* file, const uint8_t* packet, int16_t length) {
  uint8_t prefix[voice::kSilkFramePrefixBytes];
  voice::PutSilkFrameLength(length, prefix);
  return StreamFileAppend(file, prefix, sizeof prefix, packet, static_cast<size_t>(length));
}

// Adds the header; returns false when the file failed to take it.
bool WriteHeader(StreamFile* file) { return StreamFileAppend(file, kSilkHeader, kSilkHeaderBytes); }

// The size of the file on disk; false when it cannot be queried.
bool SizeOnDisk(const char* path, uint32_t* size) {
  XFileStat st;
  if (StatFileUtf8(path, &st) != 0) return false;
  *size = static_cast<uint32_t>(st.st_size);
  return true;
}

// Cuts the file back to its header and whole frames when a failed write (a full disk) ended it
// inside a frame: the frames of every later chunk would be misread after a cut one. Returns the
// size on disk afterwards, or `size` when the file cannot be read back.
uint32_t TrimToWholeFrames(const char* path, uint32_t size) {
  FILE* file = OpenFileUtf8(path, "rb");
  if (file == nullptr) return size;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  const size_t got = bytes != nullptr ? fread(bytes, 1, size, file) : 0;
  fclose(file);
  const size_t whole = bytes != nullptr ? voice::SilkWholeFrameBytes(bytes, got) : got;
  if (whole < got) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG,
                  "CloseChunkFile: 截断不完整的尾帧, 路径=%s, %u -> %u bytes", path,
                  static_cast<unsigned>(got), static_cast<unsigned>(whole));
    // Rewriting a shorter start needs no space beyond what the file held.
    FILE* out = OpenFileUtf8(path, "wb");
    if (out != nullptr) {
      fwrite(bytes, 1, whole, out);
      fclose(out);
    }
  }
  free(bytes);
  uint32_t on_disk = size;
  return SizeOnDisk(path, &on_disk) ? on_disk : size;
}

// Encodes one frame of `packetSize` samples; returns the packet length, or 0 on failure.
int16_t EncodeFrame(StreamCapture* sc, const uint8_t* pcm) {
  int16_t n_bytes = kSilkMaxPacketBytes;
  int ret = SKP_Silk_SDK_Encode(sc->enc_state_, &sc->enc_control_,
                                reinterpret_cast<const SKP_int16*>(pcm),
                                sc->enc_control_.packetSize, sc->out_buffer_, &n_bytes);
  return ret == 0 && n_bytes > 0 ? n_bytes : 0;
}

// Which write of a frame failed, for its log line.
enum class FrameKind { kEncoded, kTail };

// Logs a failed frame write once per recording.
void NoteWriteFailure(StreamCapture* sc, FrameKind kind) {
  if (sc->write_error_logged_) return;
  int err = errno;
  if (kind == FrameKind::kEncoded) {
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                  "EncodeSilkData: fwrite 写入失败, chunk#%d, 路径=%s, errno=%d(%s)",
                  sc->chunk_index_, sc->path_, err, strerror(err));
  } else {
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                  "CloseChunkFile: fwrite 刷新尾帧失败, chunk#%d, 路径=%s, errno=%d(%s)",
                  sc->chunk_index_, sc->path_, err, strerror(err));
  }
  sc->write_error_logged_ = true;
}

// Encodes one frame and writes it; a failed encode drops the frame without a message.
void EncodeAndWriteFrame(StreamCapture* sc, const uint8_t* pcm, FrameKind kind) {
  int16_t n_bytes = EncodeFrame(sc, pcm);
  if (n_bytes == 0) return;
  if (!WriteFrame(&sc->file_, sc->out_buffer_, n_bytes)) NoteWriteFailure(sc, kind);
  // The count grows as if written; the size on disk is what gets reported.
  sc->chunk_file_bytes_ += static_cast<uint32_t>(n_bytes) + voice::kSilkFramePrefixBytes;
}

// Encodes 20 ms of silence with a fresh encoder and writes it; returns the bytes written.
uint32_t WriteSilentFrame(StreamFile* file, WriteOutcome* outcome) {
  SKP_int32 enc_size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&enc_size);
  void* state = malloc(static_cast<size_t>(enc_size));
  if (state == nullptr) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "WritePlaceholderFile: 分配编码器内存失败");
    return 0;
  }
  SKP_SILK_SDK_EncControlStruct control = {};
  if (SKP_Silk_SDK_InitEncoder(state, &control) != 0) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "WritePlaceholderFile: silk 编码器初始化失败");
    free(state);
    return 0;
  }
  voice::SetSilkEncoderControl(&control, voice::kSilkPlaceholderRate, voice::kSilkPlaceholderRate,
                               voice::kSilkDefaultBitrate, voice::kSilkPlaceholderComplexity);
  SKP_int16 silence[kPlaceholderSamples] = {};
  uint8_t packet[kSilkMaxPacketBytes];
  SKP_int16 n_bytes = kSilkMaxPacketBytes;
  int ret = SKP_Silk_SDK_Encode(state, &control, silence, kPlaceholderSamples, packet, &n_bytes);
  uint32_t count = 0;
  if (ret == 0 && n_bytes > 0) {
    outcome->Note(WriteFrame(file, packet, n_bytes));
    count = static_cast<uint32_t>(n_bytes) + voice::kSilkFramePrefixBytes;
    AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG,
                  "WritePlaceholderFile: 写入静音帧, 编码大小=%d bytes", n_bytes);
  } else {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG,
                  "WritePlaceholderFile: silk 编码静音帧失败, enc_res=%d, out_len=%d", ret,
                  n_bytes);
  }
  free(state);
  return count;
}

}  // namespace

uint32_t StreamCapture_MaxOutputDirBytes(void) {
  // The separator and the name with the widest number, after the folder.
  const int tail = snprintf(nullptr, 0, kChunkNameFormat, "", INT32_MAX);
  return kChunkPathSize - 1 - static_cast<uint32_t>(tail);
}

bool BuildChunkPath(StreamCapture* sc, int32_t index) {
  int n = snprintf(sc->path_, kChunkPathSize, kChunkNameFormat, sc->output_dir_, index);
  return n >= 0 && static_cast<uint32_t>(n) < kChunkPathSize;
}

HRESULT OpenChunkFile(StreamCapture* sc) {
  bool fits = BuildChunkPath(sc, sc->chunk_index_);
  AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG, "OpenChunkFile: 打开分片文件 chunk#%d, 路径=%s",
                sc->chunk_index_, sc->path_);
  // A name that does not fit is never opened under a cut name.
  bool opened = false;
  if (fits) {
    opened = StreamFileOpen(&sc->file_, sc->path_, sc->file_buffer_, kChunkFileBufferSize);
  } else {
    errno = ENAMETOOLONG;
  }
  if (!opened) {
    int err = errno;
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG, "OpenChunkFile: 打开文件失败, 路径=%s, errno=%d(%s)",
                  sc->path_, err, strerror(err));
    return E_INVALIDARG;
  }
  if (!sc->header_written_) {
    if (!WriteHeader(&sc->file_)) {
      int err = errno;
      AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                    "OpenChunkFile: 写入 silk 头失败, chunk#%d, 路径=%s, errno=%d(%s)",
                    sc->chunk_index_, sc->path_, err, strerror(err));
    }
    sc->chunk_file_bytes_ = kSilkHeaderBytes;
    HRESULT hr = InitSilkEncoder(sc);
    if (FAILED(hr)) {
      StreamFileFinish(&sc->file_);  // the next buffer opens chunk 0 again
      return hr;
    }
    sc->header_written_ = true;
  }
  sc->chunk_pcm_bytes_ = 0;
  if (sc->chunk_index_ > 0) sc->chunk_file_bytes_ = 0;
  return S_OK;
}

HRESULT InitSilkEncoder(StreamCapture* sc) {
  const StreamCaptureConfig& config = sc->config_;
  AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG,
                "InitSilkEncoder: sample_rate=%d, bitrate=%d, complexity=%d", config.sample_rate,
                config.bitrate, config.complexity);
  free(sc->enc_state_);
  sc->enc_state_ = nullptr;
  // Below 100 Hz a frame would hold no sample and the frame loop could never advance.
  if (config.sample_rate / 100 <= 0) return E_INVALIDARG;
  // The SDK fails a complexity outside 0..2 only after leaving its state half set, and a
  // later call then reads outside its own buffers: such a setting never reaches it.
  if (config.complexity < 0 || config.complexity > 2) return E_INVALIDARG;

  SKP_int32 enc_size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&enc_size);
  sc->enc_state_ = malloc(static_cast<size_t>(enc_size));
  if (sc->enc_state_ == nullptr) return E_OUTOFMEMORY;
  if (SKP_Silk_SDK_InitEncoder(sc->enc_state_, &sc->enc_control_) != 0) {
    free(sc->enc_state_);
    sc->enc_state_ = nullptr;
    return E_INVALIDARG;
  }
  voice::SetSilkEncoderControl(&sc->enc_control_, config.sample_rate, config.sample_rate,
                               config.bitrate, config.complexity);

  free(sc->frame_buffer_);
  free(sc->out_buffer_);
  sc->frame_fill_ = 0;
  sc->frame_bytes_ = static_cast<uint32_t>(sc->enc_control_.packetSize) * 2;
  sc->frame_capacity_ = 5 * sc->frame_bytes_;
  sc->out_buffer_ = static_cast<uint8_t*>(calloc(kSilkMaxPacketBytes, 1));
  sc->frame_buffer_ = static_cast<uint8_t*>(calloc(sc->frame_capacity_, 1));
  if (sc->out_buffer_ == nullptr || sc->frame_buffer_ == nullptr) {
    FreeSilkEncoder(sc);
    return E_OUTOFMEMORY;
  }
  AudioLogPrint(AUDIO_LOG_DEBUG, STREAM_TAG, "InitSilkEncoder: 完成, enc_size=%u, packetSize=%d",
                sc->frame_bytes_, sc->enc_control_.packetSize);
  return S_OK;
}

void EncodeSilkData(StreamCapture* sc, const uint8_t* data, uint32_t size) {
  if (!StreamFileIsOpen(&sc->file_) || sc->enc_state_ == nullptr) return;
  UpdateWaveEnvelope(sc, data, size);
  while (size > 0) {
    uint32_t piece = sc->frame_capacity_ - sc->frame_fill_;
    if (piece > size) piece = size;
    memcpy(sc->frame_buffer_ + sc->frame_fill_, data, piece);
    sc->frame_fill_ += piece;
    data += piece;
    size -= piece;
    // Encode every complete frame, then move the remainder to the front once.
    uint32_t pos = 0;
    while (sc->frame_fill_ - pos >= sc->frame_bytes_) {
      EncodeAndWriteFrame(sc, sc->frame_buffer_ + pos, FrameKind::kEncoded);
      pos += sc->frame_bytes_;
    }
    if (pos > 0) {
      sc->frame_fill_ -= pos;
      memmove(sc->frame_buffer_, sc->frame_buffer_ + pos, sc->frame_fill_);
    }
  }
}

uint32_t FinishChunkFile(StreamCapture* sc, bool is_last_request) {
  if (is_last_request && sc->frame_fill_ > 0 && sc->enc_state_ != nullptr) {
    memset(sc->frame_buffer_ + sc->frame_fill_, 0, sc->frame_bytes_ - sc->frame_fill_);
    EncodeAndWriteFrame(sc, sc->frame_buffer_, FrameKind::kTail);
  }
  if (is_last_request) sc->frame_fill_ = 0;
  // Frames wait in the file's buffer: a full disk shows only when they are written. The size
  // is what the file took; only after a failed step is the file looked up by path.
  int64_t measured = -1;
  if (StreamFileFinish(&sc->file_, &measured) != 0) NoteWriteFailure(sc, FrameKind::kTail);

  uint32_t file_size = static_cast<uint32_t>(measured);
  if (measured < 0 && !SizeOnDisk(sc->path_, &file_size)) {
    int err = errno;
    if (err == ENOENT) {
      // The file went (with its folder): nothing of it is on the disk to report.
      AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "CloseChunkFile: 分片文件已不存在, 路径=%s",
                    sc->path_);
      return 0;
    }
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG,
                  "CloseChunkFile: stat 获取文件大小失败, 回退使用内存计数, 路径=%s, errno=%d(%s)",
                  sc->path_, err, strerror(err));
    file_size = sc->chunk_file_bytes_;
  }
  if (file_size != sc->chunk_file_bytes_) {
    AudioLogPrint(
        AUDIO_LOG_DEBUG, STREAM_TAG,
        "CloseChunkFile: chunk#%d 文件实际大小(%u)与内存计数(%u)不一致, 以实际文件大小为准",
        sc->chunk_index_, file_size, sc->chunk_file_bytes_);
    file_size = TrimToWholeFrames(sc->path_, file_size);
  }
  return file_size;
}

uint32_t WritePlaceholderFile(const char* path, bool write_header) {
  uint8_t buffer[kSilkHeaderBytes + voice::kSilkFramePrefixBytes + kSilkMaxPacketBytes];
  StreamFile file;
  if (!StreamFileOpen(&file, path, buffer, sizeof buffer)) {
    int err = errno;
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                  "WritePlaceholderFile: 打开文件失败, 路径=%s, errno=%d(%s)", path, err,
                  strerror(err));
    return 0;
  }
  uint32_t header = write_header ? kSilkHeaderBytes : 0;
  WriteOutcome outcome;
  if (write_header) outcome.Note(WriteHeader(&file));
  uint32_t count = header + WriteSilentFrame(&file, &outcome);
  outcome.Note(StreamFileFinish(&file) == 0);
  if (!outcome.ok) {
    AudioLogPrint(AUDIO_LOG_ERROR, STREAM_TAG,
                  "WritePlaceholderFile: 写入失败, 路径=%s, errno=%d(%s)", path, outcome.err,
                  strerror(outcome.err));
    // What reached the disk, in whole frames, is what gets reported.
    count = SizeOnDisk(path, &count) ? TrimToWholeFrames(path, count) : 0;
  }
  if (count <= header) {
    AudioLogPrint(AUDIO_LOG_WARN, STREAM_TAG, "WritePlaceholderFile: 无编码数据, 路径=%s", path);
  }
  AudioLogPrint(
      AUDIO_LOG_INFO, STREAM_TAG,
      "WritePlaceholderFile: 写入静音 silk 文件完成, 大小=%u bytes, write_header=%d, 路径=%s",
      count, write_header ? 1 : 0, path);
  return count;
}

void FreeSilkEncoder(StreamCapture* sc) {
  free(sc->enc_state_);
  free(sc->frame_buffer_);
  free(sc->out_buffer_);
  sc->enc_state_ = nullptr;
  sc->frame_buffer_ = nullptr;
  sc->out_buffer_ = nullptr;
  sc->frame_fill_ = 0;
}
