/*
 * Supplies the stream engine tests with input, observers and a reference to compare against.
 * Generated PCM goes through the fake capture into the attached receiver, and the recorders gather
 * the resulting log lines and callbacks under their own mutexes, since these may arrive on another
 * thread. Chunk files are then read back and checked through a separate SILK path: the encoder
 * here produces reference bytes, and the decoder counts samples after validating the header and
 * frame lengths. Both codec paths keep SDK state from frame to frame, so frames must be handled in
 * order.
 */
#include "test/native/stream/stream_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "SKP_Silk_SDK_API.h"
#include "logging/audio_log.h"
#include "stream/silk_format.h"

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// Stores the receiver even when attach_result_ is set to a failure; the result only decides what
// the caller is told.
HRESULT FakeCapture::AttachCallBack(IAudioCaptureCallBack* receiver) {
  std::lock_guard<std::mutex> guard(lock_);
  receiver_ = receiver;
  return attach_result_;
}

// Takes the mutex that Push holds during delivery, so a detach returns only after a running
// callback has finished. Calling this from inside a callback would deadlock, as the mutex is not
// recursive.
HRESULT FakeCapture::SetCallBack(IAudioCaptureCallBack* receiver) {
  std::lock_guard<std::mutex> guard(lock_);
  if (receiver == nullptr) detach_calls_++;
  receiver_ = receiver;
  return S_OK;
}

bool FakeCapture::Push(const uint8_t* data, uint32_t size, int64_t a, int32_t b) {
  std::lock_guard<std::mutex> guard(lock_);
  if (receiver_ == nullptr) return false;
  // The lock stays held across the call; releasing it first would let a detach return while the
  // receiver is still in use.
  receiver_->AudioCaptureData(data, size, a, b);
  return true;
}

bool FakeCapture::Push(const std::vector<uint8_t>& pcm, int64_t a, int32_t b) {
  return Push(pcm.data(), static_cast<uint32_t>(pcm.size()), a, b);
}

// With 1000 bytes and buffer_bytes 320 the pushes are 320, 320, 320 and 40 bytes. buffer_bytes
// must not be zero, or the position would never advance.
void FakeCapture::PushInBuffers(const std::vector<uint8_t>& pcm, uint32_t buffer_bytes) {
  for (size_t pos = 0; pos < pcm.size(); pos += buffer_bytes) {
    size_t end = std::min(pcm.size(), pos + buffer_bytes);
    // A copy of its own, so that reading past a buffer's end is an error the sanitizers see.
    Push(std::vector<uint8_t>(pcm.begin() + pos, pcm.begin() + end));
  }
}

// Shares the mutex with Push, so a device event and a data buffer never reach the receiver at the
// same time.
bool FakeCapture::PushDeviceEvent(int32_t event, int32_t is_input) {
  std::lock_guard<std::mutex> guard(lock_);
  if (receiver_ == nullptr) return false;
  receiver_->AudioDeviceEvent(event, is_input);
  return true;
}

IAudioCaptureCallBack* FakeCapture::receiver() {
  std::lock_guard<std::mutex> guard(lock_);
  return receiver_;
}

void ForwardRecorder::AudioCaptureData(const uint8_t*, uint32_t size, int64_t a, int32_t b) {
  calls_.push_back("data " + std::to_string(size) + " " + std::to_string(a) + " " +
                   std::to_string(b));
}

void ForwardRecorder::AudioDeviceEvent(int32_t event, int32_t is_input) {
  calls_.push_back("event " + std::to_string(event) + " " + std::to_string(is_input));
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("stream_unit_" + std::to_string(rd()) + "_" + std::to_string(counter++));
    // create_directory returns false when the folder already exists, so a name collision leads to
    // another attempt, while other failures throw.
    if (fs::create_directory(p)) {
      path_ = p.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which matters in a
  // destructor.
  fs::remove_all(path_, ec);
}

// Builds the name only, without checking that the file exists; index 7 gives chunk_0007.silk.
std::string TempDir::ChunkPath(int index) const {
  char name[32];
  snprintf(name, sizeof name, "chunk_%04d.silk", index);
  return path_ + kSep + name;
}

std::vector<std::string> TempDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order. The zero padding makes name order match index order
  // up to 9999.
  std::sort(names.begin(), names.end());
  return names;
}

LogRecorder::LogRecorder() {
  AudioLogSetLevel(AUDIO_LOG_DEBUG);
  AudioLogSetCallback(
      [](AudioLogLevel level, const char* tag, const char* trace, const char* message, void* user) {
        OnLog(level, tag, trace, message, user);
      },
      this);
}

// Unregisters before the members are destroyed, because the callback holds a pointer to this
// object. The level goes back to INFO, whatever it was before.
LogRecorder::~LogRecorder() {
  AudioLogSetCallback(nullptr, nullptr);
  AudioLogSetLevel(AUDIO_LOG_INFO);
}

void LogRecorder::OnLog(int32_t level, const char* tag, const char*, const char* message,
                        void* user) {
  auto* self = static_cast<LogRecorder*>(user);
  // Lines with another tag are dropped here, so tests see the engine's messages alone.
  if (std::string(tag) != "StreamCapture") return;
  std::lock_guard<std::mutex> guard(self->lock_);
  self->lines_.push_back(std::string(AudioLogLevelName(level)) + " " + message);
}

std::vector<std::string> LogRecorder::Lines() {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

// Searches the copy returned by Lines(), so logging can continue during the comparison. A line
// shorter than the prefix does not match.
std::vector<std::string> LogRecorder::Matching(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : Lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

// Passes this object as the user pointer, so it must outlive the engine's use of the callbacks.
void EventRecorder::Attach(StreamCapture* sc) {
  StreamCapture_SetChunkCallback(sc, &EventRecorder::OnChunk, this);
  StreamCapture_SetWaveCallback(sc, &EventRecorder::OnWave, this);
  StreamCapture_SetDeviceEventCallback(sc, &EventRecorder::OnDevice, this);
}

void EventRecorder::OnChunk(const StreamChunkInfo* info, void* user) {
  auto* self = static_cast<EventRecorder*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  // Copies the fields and the path text, so the record does not depend on info after the callback;
  // a null path becomes an empty string.
  self->chunks_.push_back({info->path ? info->path : "", info->chunk_index, info->offset,
                           info->file_size, info->duration_ms, info->start_ms, info->end_ms,
                           info->is_last});
  self->order_.push_back("chunk#" + std::to_string(info->chunk_index));
}

void EventRecorder::OnWave(const StreamWaveInfo* info, void* user) {
  auto* self = static_cast<EventRecorder*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  self->waves_.push_back(
      {info->index, std::vector<uint8_t>(info->data, info->data + info->wave_count)});
  // Appended under the same lock as the wave itself, which keeps order_ consistent with waves_ and
  // with chunks arriving on other threads.
  self->order_.push_back("wave#" + std::to_string(info->index));
}

void EventRecorder::OnDevice(int32_t event, int32_t is_input, void* user) {
  auto* self = static_cast<EventRecorder*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  self->devices_.emplace_back(event, is_input);
}

StreamCaptureConfig MakeConfig(int32_t sample_rate, int32_t channel, int32_t chunk_interval,
                               int32_t wave_interval) {
  StreamCaptureConfig config;
  // Defaults come first; called later, they would overwrite the four values set below.
  StreamCapture_DefaultConfig(&config);
  config.sample_rate = sample_rate;
  config.channel = channel;
  config.chunk_interval = chunk_interval;
  config.wave_interval = wave_interval;
  return config;
}

std::vector<uint8_t> SpeechPcm(uint32_t ms, int32_t sample_rate, int32_t channel, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  // The 64-bit product avoids wrap-around: 300000 ms at 16000 is 4.8 billion, beyond 32 bits. For
  // 10 ms at 16000 the result is 160 frames, or 320 bytes in mono.
  uint64_t frames = static_cast<uint64_t>(ms) * sample_rate / 1000;
  std::vector<uint8_t> out;
  out.reserve(frames * channel * 2);
  for (uint64_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / sample_rate;
    double pitch = 140.0 + 30.0 * std::sin(2 * kPi * 0.7 * t);
    double syllable = 0.5 + 0.5 * std::sin(2 * kPi * 4.0 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * pitch * h * t) / h;
    double sample = syllable * 6000.0 * v + noise(rng);
    // Clamped before the cast, since converting an out-of-range double to int16_t is undefined.
    int16_t s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, sample)));
    // Each channel gets the same sample, written low byte first regardless of the host's byte
    // order.
    for (int c = 0; c < channel; ++c) {
      out.push_back(static_cast<uint8_t>(s & 0xFF));
      out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  return out;
}

std::vector<uint8_t> SilencePcm(uint32_t bytes) { return std::vector<uint8_t>(bytes, 0); }

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<uint8_t> SilkHeader() {
  return std::vector<uint8_t>(voice::kSilkHeader, voice::kSilkHeader + voice::kSilkHeaderBytes);
}

// Walks prefix by prefix, and one bad length discards the whole result. Empty input also returns
// an empty list, so callers must tell the two cases apart.
std::vector<int> FrameLengths(const std::vector<uint8_t>& frames) {
  std::vector<int> lengths;
  size_t pos = 0;
  while (pos + voice::kSilkFramePrefixBytes <= frames.size()) {
    int n = voice::GetSilkFrameLength(&frames[pos]);
    pos += voice::kSilkFramePrefixBytes;
    // The sign test comes first because a negative n would turn into a huge unsigned value in the
    // sum.
    if (n <= 0 || n > voice::kSilkMaxPacketBytes || pos + n > frames.size()) return {};
    lengths.push_back(n);
    pos += n;
  }
  // Catches trailing bytes too few to form another prefix.
  if (pos != frames.size()) return {};
  return lengths;
}

SilkFrameEncoder::SilkFrameEncoder(int32_t sample_rate, int32_t bitrate, int32_t complexity) {
  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  state_.assign(static_cast<size_t>(size), 0);
  SKP_Silk_SDK_InitEncoder(state_.data(), &control_);
  // Must follow InitEncoder, which writes its own status into control_. packetSize is then ready
  // to size samples_, and through it frame_bytes().
  voice::SetSilkEncoderControl(&control_, sample_rate, sample_rate, bitrate, complexity);
  samples_.resize(static_cast<size_t>(control_.packetSize));
}

void SilkFrameEncoder::EncodeFrames(const uint8_t* pcm, size_t size, std::vector<uint8_t>* out) {
  const size_t frame = frame_bytes();
  // A tail shorter than a frame is ignored: with 640-byte frames, 1000 bytes yield one frame and
  // leave 360 unencoded.
  for (size_t pos = 0; pos + frame <= size; pos += frame) {
    memcpy(samples_.data(), pcm + pos, frame);
    uint8_t packet[voice::kSilkMaxPacketBytes];
    // Holds the packet capacity on entry and the bytes written on return, so it is set afresh for
    // each frame.
    SKP_int16 n = voice::kSilkMaxPacketBytes;
    if (SKP_Silk_SDK_Encode(state_.data(), &control_, samples_.data(), control_.packetSize, packet,
                            &n) != 0 ||
        n <= 0) {
      continue;
    }
    uint8_t prefix[voice::kSilkFramePrefixBytes];
    voice::PutSilkFrameLength(n, prefix);
    out->insert(out->end(), prefix, prefix + sizeof prefix);
    out->insert(out->end(), packet, packet + n);
  }
}

std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t>& pcm, int32_t sample_rate,
                                     int32_t bitrate, int32_t complexity) {
  SilkFrameEncoder encoder(sample_rate, bitrate, complexity);
  std::vector<uint8_t> padded = pcm;
  const size_t frame = encoder.frame_bytes();
  // With 640-byte frames, 1000 bytes leave a remainder of 360, so 280 zeros bring the total to
  // 1280. An exact multiple gets no padding, and empty PCM yields the header alone.
  if (padded.size() % frame != 0) padded.resize(padded.size() + frame - padded.size() % frame, 0);
  std::vector<uint8_t> out = SilkHeader();
  encoder.EncodeFrames(padded.data(), padded.size(), &out);
  return out;
}

long DecodeSampleCount(const std::vector<uint8_t>& stream, int32_t sample_rate) {
  std::vector<uint8_t> header = SilkHeader();
  if (stream.size() < header.size() || !std::equal(header.begin(), header.end(), stream.begin())) {
    return -1;
  }
  std::vector<uint8_t> frames(stream.begin() + header.size(), stream.end());
  std::vector<int> lengths = FrameLengths(frames);
  // Separates malformed frames from a stream that is just the header, which decodes to 0 samples.
  if (lengths.empty() && !frames.empty()) return -1;

  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&size);
  std::vector<uint8_t> state(size);
  SKP_Silk_SDK_InitDecoder(state.data());
  SKP_SILK_SDK_DecControlStruct control = {};
  control.API_sampleRate = sample_rate;
  long total = 0;
  size_t pos = 0;
  for (int n : lengths) {
    const uint8_t* payload = frames.data() + pos + voice::kSilkFramePrefixBytes;
    // One packet may carry several internal frames, so the same payload is passed again until the
    // decoder clears its flag.
    do {
      SKP_int16 out[480 * 5];
      // Reset for each call, because the decoder replaces it with the number of samples it
      // produced.
      SKP_int16 count = sizeof out / sizeof out[0];
      if (SKP_Silk_SDK_Decode(state.data(), &control, 0, payload, n, out, &count) != 0) return -1;
      total += count;
    } while (control.moreInternalDecoderFrames);
    pos += voice::kSilkFramePrefixBytes + n;
  }
  return total;
}
