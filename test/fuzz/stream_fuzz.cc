// The stream engine driven through the fake capture object with a fuzzed configuration
// (rate, channels, chunk and wave intervals, bit rate, complexity) and a fuzzed sequence of
// buffers of any size, device events, stops, restarts and resets. After every stop the
// recording's reports must match the files: indexes from 0 without a gap, each offset the sum
// of the sizes before it, each size the file's, one last chunk, consecutive times, and the
// chunk files joined in index order one SILK stream that decodes, to its full length when
// the configuration is one the encoder takes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/audio_log.h"
#include "stream/silk_format.h"
#include "stream/stream_capture_internal.h"
#include "test/native/stream/stream_test_support.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "invariant failed: %s\n", what);
  abort();
}

constexpr int32_t kDecodeRate = 24000;
constexpr uint32_t kMaxPcmBytes = 192000;  // PCM per input, to keep each run short

// The SDK takes only these as its maximum internal rate, which the engine sets to the PCM
// rate: at any other rate every frame fails and the files hold no audio. Above 40 kbit/s a
// packet of noise can outgrow the 250 bytes the engine gives the encoder, and that frame is
// dropped.
bool EncoderTakes(const StreamCaptureConfig& c) {
  static const int32_t kRates[] = {8000, 12000, 16000, 24000};
  return std::find(std::begin(kRates), std::end(kRates), c.sample_rate) != std::end(kRates) &&
         c.complexity >= 0 && c.complexity <= 2 && c.bitrate <= 40000;
}

StreamCaptureConfig TakeConfig(FuzzedDataProvider& in) {
  static const int32_t kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000, 11025};
  StreamCaptureConfig c;
  StreamCapture_DefaultConfig(&c);
  c.sample_rate = in.ConsumeBool() ? kRates[in.ConsumeIntegralInRange(0, 7)]
                                   : in.ConsumeIntegralInRange(-1000, 100000);
  c.channel = in.ConsumeIntegralInRange(-1, 8);
  c.chunk_interval = in.ConsumeIntegralInRange(-2, 400);
  c.wave_interval = in.ConsumeIntegralInRange(-2, 400);
  if (in.ConsumeBool()) {
    c.bitrate = in.ConsumeIntegralInRange(0, 120000);
    c.complexity = in.ConsumeIntegralInRange(-1, 3);
  }
  return c;
}

// One recording's PCM and the frame size of its encoder.
struct Recording {
  bool running = false;
  uint64_t pcm_bytes = 0;
};

void VerifyRecording(const StreamCaptureConfig& config, const Recording& rec, const TempDir& dir,
                     EventRecorder& events) {
  const std::vector<ChunkRecord>& chunks = events.chunks_;
  Check(!chunks.empty(), "a stop reports a chunk");
  std::vector<uint8_t> joined;
  uint32_t offset = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const ChunkRecord& c = chunks[i];
    // A chunk whose file stayed empty (every frame failed) is removed and not reported, so
    // only a configuration the encoder takes numbers its chunks without a gap.
    if (EncoderTakes(config)) {
      Check(c.chunk_index == static_cast<int32_t>(i), "chunk indexes run from 0 without a gap");
    } else {
      Check(c.chunk_index > (i == 0 ? -1 : chunks[i - 1].chunk_index), "chunk indexes increase");
    }
    Check(c.path == dir.ChunkPath(c.chunk_index), "a chunk's path is its numbered file");
    Check(c.offset == offset, "a chunk's offset is the sum of the sizes before it");
    Check(c.is_last == (i + 1 == chunks.size() ? 1 : 0), "only the stop's chunk is the last");
    Check(i == 0 || c.chunk_index != chunks[i - 1].chunk_index + 1 ||
              c.start_ms == chunks[i - 1].end_ms,
          "a chunk starts where the one before it ended");
    Check(c.end_ms >= c.start_ms, "a chunk ends after it starts");
    const std::vector<uint8_t> bytes = ReadFile(c.path);
    Check(c.file_size == bytes.size(), "a chunk's size is its file's");
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    offset += c.file_size;
  }
  Check(chunks.back().end_ms == StreamElapsedMs(static_cast<uint32_t>(rec.pcm_bytes), config),
        "the last chunk ends at the recording's length");

  const long samples = DecodeSampleCount(joined, kDecodeRate);
  Check(samples >= 0, "the joined chunk files decode");
  if (EncoderTakes(config)) {
    // Every 20 ms frame of PCM, the last one padded, or one silent frame for no PCM.
    const uint64_t frame_bytes =
        static_cast<uint64_t>(voice::SilkPacketSamples(config.sample_rate)) * 2;
    const uint64_t frames = std::max<uint64_t>(1, (rec.pcm_bytes + frame_bytes - 1) / frame_bytes);
    if (static_cast<uint64_t>(samples) != frames * (kDecodeRate / 50)) {
      const std::vector<uint8_t> frames_only(joined.begin() + SilkHeader().size(), joined.end());
      fprintf(stderr,
              "rate %d, channels %d, chunk %d ms, bit rate %d, complexity %d, %llu PCM bytes: "
              "%ld samples for %llu frames, %zu frames in the files\n",
              config.sample_rate, config.channel, config.chunk_interval, config.bitrate,
              config.complexity, static_cast<unsigned long long>(rec.pcm_bytes), samples,
              static_cast<unsigned long long>(frames), FrameLengths(frames_only).size());
    }
    Check(static_cast<uint64_t>(samples) == frames * (kDecodeRate / 50),
          "the joined chunk files decode to the recording's length");
  }

  const bool follow = config.wave_interval < 1;
  int32_t previous = -1;
  for (const WaveRecord& w : events.waves_) {
    Check(!w.values.empty(), "a wave batch holds values");
    Check(w.index > previous, "wave indexes increase");
    if (follow) Check(w.index <= chunks.back().chunk_index, "a wave batch follows a chunk");
    previous = w.index;
  }
  events.chunks_.clear();
  events.waves_.clear();
  events.order_.clear();
}

void ClearFolder(const TempDir& dir) {
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempDir dir;
  static const std::vector<uint8_t> speech = SpeechPcm(1000, 48000, 2);
  AudioLogSetCallback([](AudioLogLevel, const char*, const char*, const char*, void*) {}, nullptr);
  // Warnings and errors only: each line also goes to standard error.
  AudioLogSetLevel(AUDIO_LOG_WARN);
  ClearFolder(dir);

  FuzzedDataProvider in(data, size);
  const StreamCaptureConfig config = TakeConfig(in);
  FakeCapture capture;
  EventRecorder events;
  StreamCapture* sc = StreamCapture_Create(dir.path().c_str(), &config);
  Check(sc != nullptr, "Create");
  Check(StreamCapture_Bindcapture(sc, &capture, nullptr) == S_OK, "Bindcapture");
  events.Attach(sc);

  Recording rec;
  uint64_t budget = kMaxPcmBytes;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
        Check(StreamCapture_Start(sc) == (rec.running ? E_FAIL : S_OK), "Start");
        if (!rec.running) rec = Recording{true, 0};
        break;
      case 1:
        Check(StreamCapture_Stop(sc) == S_OK, "Stop");
        if (rec.running) VerifyRecording(config, rec, dir, events);
        rec.running = false;
        break;
      case 2:
        Check(StreamCapture_Reset(sc) == S_OK, "Reset");
        if (rec.running) VerifyRecording(config, rec, dir, events);
        rec.running = false;
        break;
      case 3:
        capture.PushDeviceEvent(in.ConsumeIntegral<int32_t>(), in.ConsumeBool());
        break;
      default: {
        // A buffer of any size, of speech or of the input's own bytes, in a copy of its own.
        uint32_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 64)
                                      : in.ConsumeIntegralInRange<uint32_t>(0, 20000);
        n = static_cast<uint32_t>(std::min<uint64_t>(n, budget));
        std::vector<uint8_t> pcm;
        if (in.ConsumeBool()) {
          const size_t from = in.ConsumeIntegralInRange<size_t>(0, speech.size() - 1);
          for (uint32_t i = 0; i < n; ++i) pcm.push_back(speech[(from + i) % speech.size()]);
        } else {
          pcm = in.ConsumeBytes<uint8_t>(n);
        }
        budget -= pcm.size();
        capture.Push(pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rec.running && !pcm.empty()) rec.pcm_bytes += pcm.size();
        break;
      }
    }
  }
  if (rec.running) {
    Check(StreamCapture_Stop(sc) == S_OK, "Stop");
    VerifyRecording(config, rec, dir, events);
  }
  StreamCapture_Destroy(sc);
  Check(capture.receiver() == nullptr, "Destroy detaches the receiver");
  AudioLogSetCallback(nullptr, nullptr);
  return 0;
}
