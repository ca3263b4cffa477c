// Behaviour of the reference engine: sources, buffer sizes, recorded files,
// the wave buffer and playback into the null sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SKP_Silk_SDK_API.h"
#include "test/native/engine/engine_test_util.h"
#include "engine/pcm_convert.h"
#include "stream/silk_format.h"
#include "engine/wav_file.h"

namespace {

using engine_test::CaptureReceiver;
using engine_test::Engine;
using engine_test::ReadFileBytes;
using engine_test::RenderReceiver;
using engine_test::ScopedEnv;
using engine_test::TempDir;
using engine_test::U16At;
using engine_test::U32At;
using engine_test::WaitFor;

// The ASSERT macros need a void function and return only from this one: a failed write marks the
// test as failed, but its body goes on. `Write` takes a count of interleaved samples, not of
// frames or bytes, so 800 stereo frames are 1600 samples.
void WriteWav(const std::string& path, int32_t rate, int32_t channels,
              const std::vector<int16_t>& samples) {
  WavWriter writer;
  ASSERT_TRUE(writer.Open(path, rate, channels));
  ASSERT_TRUE(writer.Write(samples.data(), samples.size()));
  ASSERT_TRUE(writer.Close());
}

// Decodes a SILK file with the SDK's decoder; returns the sample count at `rate`.
size_t DecodedSilkSamples(const std::vector<uint8_t>& file, int32_t rate) {
  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&size);
  // The SDK reports how many bytes its decoder state needs and leaves the memory to the caller.
  // The vector owns it here and frees it on each return path.
  std::vector<uint8_t> decoder(size);
  SKP_Silk_SDK_InitDecoder(decoder.data());
  SKP_SILK_SDK_DecControlStruct control{};
  control.API_sampleRate = rate;
  size_t total = 0;
  // Skips the 10 header bytes, then walks blocks made of a two-byte length and that many bytes of
  // payload. The condition keeps the length read inside the file, so a file with nothing after its
  // header counts as 0 samples.
  for (size_t at = 10; at + 2 <= file.size();) {
    const int16_t length = static_cast<int16_t>(U16At(file, at));
    at += 2;
    // A length of zero or less ends the walk, as does one reaching past the end of the file. The
    // sign is tested first because a negative length added to the unsigned `at` would wrap round.
    if (length <= 0 || at + length > file.size()) break;
    // One payload can hold several frames. The decoder hands out one per call and raises
    // `moreInternalDecoderFrames` while others remain, so the same payload is passed again and
    // `at` moves on only after the last of them.
    do {
      int16_t pcm[960 * 5];
      SKP_int16 samples = sizeof(pcm) / sizeof(pcm[0]);
      // A decoding error discards the count so far. The caller then compares its duration with 0
      // rather than with a partial sum that might happen to fit.
      if (SKP_Silk_SDK_Decode(decoder.data(), &control, 0, &file[at], length, pcm, &samples) != 0) {
        return 0;
      }
      total += samples;
    } while (control.moreInternalDecoderFrames);
    at += length;
  }
  return total;
}

// Loads the engine anew for each test, with a fast pace and the null sink as defaults. A test
// overrides one of these, or picks a capture source, with a local ScopedEnv placed before it
// creates the engine object.
class ReferenceEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(engine_test::ReferenceEnginePath());
    // A fatal failure in SetUp keeps the test body from running, so the tests use the factory
    // without checking it again.
    ASSERT_NE(engine_->factory, nullptr);
  }

  // A capture object set up for `rate` and `channels`, created under the
  // current environment.
  IEngineCapture* NewCapture(int32_t rate, int32_t channels) {
    // The caller owns the returned object and has to Release it. The checks are EXPECTs because
    // ASSERT cannot be used in a function that returns a value.
    auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
    EXPECT_NE(capture, nullptr);
    EXPECT_EQ(capture->Init(1), S_OK);
    EXPECT_EQ(capture->SetOutputFormat(rate, channels), S_OK);
    return capture;
  }

  // Records from `capture` until at least `bytes` arrived, then stops.
  void Record(IEngineCapture* capture, CaptureReceiver* receiver, size_t bytes) {
    // The receiver is registered before Start so that the first buffers are counted too.
    capture->SetCallBack(receiver);
    ASSERT_EQ(capture->Start(), S_OK);
    // The threshold is a minimum: further buffers can arrive before Stop takes effect, so tests
    // with an endless source compare against what the receiver holds, not against `bytes`. A
    // failed wait is not fatal here, so Stop still runs.
    EXPECT_TRUE(WaitFor([&] { return receiver->Bytes().size() >= bytes; }));
    capture->Stop();
  }

  // Members are built in this order and destroyed in reverse. The environment is therefore set
  // before SetUp loads the engine, and the engine goes away before the variables are restored and
  // the folder is dropped.
  TempDir dir_;
  ScopedEnv pace_{"VELTRANE_PACE", "fast"};
  ScopedEnv sink_{"VELTRANE_RENDER_SINK", "null"};
  std::unique_ptr<Engine> engine_;
};

// A buffer's size is rate * ms / 1000 frames, times channels, times two bytes. For 48000 Hz stereo
// at 20 ms that is 960 frames * 2 * 2 = 3840 bytes; 44100 Hz at 10 ms gives 441 frames and 1764
// bytes.
TEST_F(ReferenceEngine, BuffersHaveTheConfiguredFormatAndLength) {
  const struct {
    const char* source;
    int32_t rate, channels;
    const char* buffer_ms;
    uint32_t bytes;
  } cases[] = {
      {"silence", 16000, 1, "10", 320},
      {"tone", 48000, 2, "20", 3840},
      {"tone:1000", 8000, 1, "25", 400},
      {"silence", 44100, 2, "10", 1764},
  };
  for (const auto& c : cases) {
    // Both variables must be in place before NewCapture. They live for one pass of the loop, so no
    // case sees the settings of the one before.
    ScopedEnv source("VELTRANE_CAPTURE_SOURCE", c.source);
    ScopedEnv buffer("VELTRANE_BUFFER_MS", c.buffer_ms);
    IEngineCapture* capture = NewCapture(c.rate, c.channels);
    CaptureReceiver receiver;
    Record(capture, &receiver, c.bytes * 5);
    const auto sizes = receiver.Sizes();
    ASSERT_GE(sizes.size(), 5u) << c.source;
    // Checks every buffer received, including those that came in after the threshold was reached:
    // an endless source may not end on a short one.
    for (uint32_t size : sizes) EXPECT_EQ(size, c.bytes) << c.source << " " << c.rate;
    capture->Release();
  }
}

TEST_F(ReferenceEngine, FileSourceDeliversItsSamplesAndEndsWithTheRemainder) {
  std::vector<int16_t> samples(1234);
  // The products pass 32767 from i = 619 on (619 * 53 = 32807, stored as -32729), so both signs
  // occur. As 53 is odd, no two of the 1234 values are equal, and a lost, repeated or swapped
  // sample shows up in the comparison.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 53);
  const std::string wav = dir_.File("in.wav");
  WriteWav(wav, 16000, 1, samples);
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", ("file:" + wav).c_str());
  IEngineCapture* capture = NewCapture(16000, 1);
  CaptureReceiver receiver;

  // Waits for the whole file, so the short last buffer must have arrived before the sizes are
  // compared.
  Record(capture, &receiver, samples.size() * 2);

  // 160 frames per 10 ms buffer: seven full ones and 114 frames left.
  const std::vector<uint32_t> expected = {320, 320, 320, 320, 320, 320, 320, 228};
  // The remainder of 114 frames comes as 228 bytes, neither padded to a full buffer nor dropped.
  // The comparison also rules out an extra empty buffer at the end.
  EXPECT_EQ(receiver.Sizes(), expected);
  const auto bytes = receiver.Bytes();
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  // Source and output share rate and channel count, so the samples must come through bit for bit.
  EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
  capture->Release();
}

TEST_F(ReferenceEngine, FileSourceIsConvertedToTheOutputFormat) {
  // Stereo 8 kHz with left 1000 and right 3000 becomes mono 16 kHz at 2000.
  std::vector<int16_t> samples;
  // 800 frames at 8 kHz last 100 ms, which makes 1600 mono frames at 16 kHz.
  for (int i = 0; i < 800; ++i) samples.insert(samples.end(), {1000, 3000});
  const std::string wav = dir_.File("stereo.wav");
  WriteWav(wav, 8000, 2, samples);
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", ("file:" + wav).c_str());
  IEngineCapture* capture = NewCapture(16000, 1);
  CaptureReceiver receiver;

  Record(capture, &receiver, 1600 * 2);

  const auto bytes = receiver.Bytes();
  // The exact size shows that the last input frame, which has no successor to interpolate towards,
  // still yields its share of the output.
  ASSERT_EQ(bytes.size(), 1600u * 2);
  const int16_t* pcm = reinterpret_cast<const int16_t*>(bytes.data());
  // Each channel is constant, so interpolation cannot change the average (1000 + 3000) / 2. A tail
  // that faded out or was filled with zeros would fail here.
  EXPECT_TRUE(std::all_of(pcm, pcm + 1600, [](int16_t v) { return v == 2000; }));
  capture->Release();
}

TEST_F(ReferenceEngine, MissingSourceFileFailsTheStartAndWritesNothing) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", ("file:" + dir_.File("absent.wav")).c_str());
  IEngineCapture* capture = NewCapture(16000, 1);
  const std::string out = dir_.File("out.wav");
  // The output file is accepted before the source is looked at. The failure comes from Start,
  // which must not leave an empty recording behind.
  ASSERT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileWav), S_OK);
  EXPECT_EQ(capture->Start(), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(out));
  capture->Release();
}

TEST_F(ReferenceEngine, UnwritableOutputFileFailsTheStart) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "silence");
  IEngineCapture* capture = NewCapture(16000, 1);
  // The folders do not exist. Setting the path still succeeds, so a caller learns of the problem
  // only from Start.
  const std::string out = dir_.File("no/such/folder/out.wav");
  ASSERT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileWav), S_OK);
  EXPECT_EQ(capture->Start(), E_FAIL);
  capture->Release();
}

TEST_F(ReferenceEngine, WavFileHoldsExactlyThePcmDelivered) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "tone");
  IEngineCapture* capture = NewCapture(22050, 2);
  const std::string out = dir_.File("out.wav");
  ASSERT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileWav), S_OK);
  CaptureReceiver receiver;

  // One second is 22050 * 4 = 88200 bytes, so this asks for at least 0.2 s.
  Record(capture, &receiver, 22050 * 4 / 5);

  const auto delivered = receiver.Bytes();
  // The file is read only after Record has stopped the capture, because the two size fields in its
  // header depend on the total delivered.
  const auto file = ReadFileBytes(out);
  // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the start
  // of the data chunk. The size at offset 4 leaves out the first 8 bytes of the file, hence 36
  // plus the data.
  ASSERT_EQ(file.size(), 44 + delivered.size());
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  EXPECT_EQ(U32At(file, 4), 36 + delivered.size());
  EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(U32At(file, 16), 16u);
  EXPECT_EQ(U16At(file, 20), 1u);          // PCM
  EXPECT_EQ(U16At(file, 22), 2u);          // channels
  EXPECT_EQ(U32At(file, 24), 22050u);      // rate
  EXPECT_EQ(U32At(file, 28), 22050u * 4);  // bytes per second
  EXPECT_EQ(U16At(file, 32), 4u);          // block align
  EXPECT_EQ(U16At(file, 34), 16u);         // bits
  EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
  EXPECT_EQ(U32At(file, 40), delivered.size());
  EXPECT_EQ(std::memcmp(file.data() + 44, delivered.data(), delivered.size()), 0);
  capture->Release();
}

TEST_F(ReferenceEngine, SilkFileDecodesToTheRecordedDuration) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "tone:300");
  IEngineCapture* capture = NewCapture(16000, 1);
  const std::string out = dir_.File("out.silk");
  ASSERT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileSilk), S_OK);
  CaptureReceiver receiver;

  // 16000 bytes are 8000 samples, half a second at 16 kHz.
  Record(capture, &receiver, 16000 * 2 / 2);

  const auto file = ReadFileBytes(out);
  ASSERT_GE(file.size(), 10u);
  EXPECT_EQ(std::memcmp(file.data(), voice::kSilkHeader, voice::kSilkHeaderBytes), 0);
  // Whole 20 ms frames: a last partial frame is padded with silence.
  const size_t delivered_ms = receiver.Bytes().size() / 2 / 16;
  // Rounds up to a multiple of 20: 500 ms gives 519 / 20 * 20 = 500, while 510 ms gives 529 / 20 *
  // 20 = 520. The delivered length is measured, not assumed, since Stop may come some buffers
  // after the threshold.
  const size_t expected_ms = (delivered_ms + 19) / 20 * 20;
  EXPECT_EQ(DecodedSilkSamples(file, 16000) / 16, expected_ms);
  capture->Release();
}

// NewCapture sets the rate first, so the refusal can come from SetOutPutFile itself and not only
// from Start. The same object then accepts a WAV file at 11025 Hz, which shows that the refusals
// leave it usable.
TEST_F(ReferenceEngine, SilkRefusesRatesTheCodecCannotTake) {
  IEngineCapture* capture = NewCapture(11025, 1);
  const std::string out = dir_.File("out.silk");
  EXPECT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileSilk), E_INVALIDARG);
  EXPECT_EQ(capture->SetOutPutFile(out.c_str(), 3), E_INVALIDARG);
  EXPECT_EQ(capture->SetOutPutFile(out.c_str(), kEngineFileWav), S_OK);
  capture->Release();
}

TEST_F(ReferenceEngine, WaveBufferHoldsOnePeakPer10Ms) {
  // Three 10 ms spans at 16 kHz: full scale, half scale, silence.
  std::vector<int16_t> samples(480, 0);
  // The loudest span is negative, so the peak has to be taken from the magnitude; the plain
  // maximum of this span would be negative.
  std::fill(samples.begin(), samples.begin() + 160, -32767);
  std::fill(samples.begin() + 160, samples.begin() + 320, 16384);
  const std::string wav = dir_.File("peaks.wav");
  WriteWav(wav, 16000, 1, samples);
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", ("file:" + wav).c_str());
  IEngineCapture* capture = NewCapture(16000, 1);
  CaptureReceiver receiver;

  // Both outputs start with values the call must replace. Before any recording, success means a
  // null pointer and length 0, not outputs left as they were.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&receiver);
  uint32_t length = 99;
  ASSERT_EQ(capture->GetWaveBuffer(&buffer, &length), S_OK);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0u);
  Record(capture, &receiver, samples.size() * 2);

  ASSERT_EQ(capture->GetWaveBuffer(&buffer, &length), S_OK);
  ASSERT_EQ(length, 3u);
  // The expected bytes agree with peak * 127 / 32767 rounded down: 32767 gives 127 and 16384 gives
  // 63.5, so 63. They are copied out before Release, and the test does not free the engine's
  // pointer.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), (std::vector<uint8_t>{127, 63, 0}));
  capture->Release();
}

TEST_F(ReferenceEngine, SecondStartWhileRecordingIsRefused) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "silence");
  // Replaces the fixture's fast pace for this test. No callback is set either, so recording has to
  // work without a receiver.
  ScopedEnv pace("VELTRANE_PACE", "realtime");
  IEngineCapture* capture = NewCapture(16000, 1);
  EXPECT_EQ(capture->Start(), S_OK);
  EXPECT_EQ(capture->Start(), E_FAIL);
  EXPECT_EQ(capture->Stop(), S_OK);
  // S_FALSE counts as success for the SUCCEEDED macro, so only an exact comparison tells a stop
  // with nothing running from a real one.
  EXPECT_EQ(capture->Stop(), S_FALSE);
  EXPECT_EQ(capture->Start(), S_OK);  // A new recording after Stop.
  capture->Release();                 // Stops the running recording.
}

TEST_F(ReferenceEngine, BadFormatIsRefused) {
  // Created directly because NewCapture would already set a valid format.
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  // The first pair spells out its type, from which the type of the remaining braces follows.
  for (auto format : {std::pair<int32_t, int32_t>{0, 1}, {16000, 0}, {16000, 9}, {-8000, 1}}) {
    EXPECT_EQ(capture->SetOutputFormat(format.first, format.second), E_INVALIDARG);
  }
  EXPECT_EQ(capture->SetOutPutFile(nullptr, kEngineFileWav), E_POINTER);
  capture->Release();
}

TEST(ReferenceGain, ScalesLinearlyAndClips) {
  std::vector<int16_t> samples = {0, 1000, -1000, 20000, -20000, 32767, -32768};
  // Doubling 20000 gives 40000, which is held at 32767; -32768 stays at the lower limit instead of
  // wrapping.
  ApplyGain(samples.data(), samples.size(), 2.0f);
  EXPECT_EQ(samples, (std::vector<int16_t>{0, 2000, -2000, 32767, -32768, 32767, -32768}));
  // ApplyGain works in place, so this halves the clipped values: what was 20000 is now 32767 and
  // becomes 16383, the half being dropped. Clipping cannot be undone by a lower gain.
  ApplyGain(samples.data(), samples.size(), 0.5f);
  EXPECT_EQ(samples, (std::vector<int16_t>{0, 1000, -1000, 16383, -16384, 16383, -16384}));
  ApplyGain(samples.data(), samples.size(), 0.0f);
  EXPECT_EQ(samples, std::vector<int16_t>(7, 0));
}

// Device buffers arrive in pieces of any size; converted piece by piece they give
// the frames of the whole signal's conversion, less at most one input frame's
// worth at the end, whose neighbour has not arrived yet.
TEST(ReferenceConversion, PiecesConvertAsTheWholeSignal) {
  struct Case {
    int32_t in_rate, in_channels, out_rate, out_channels;
  };
  // The cases cover a whole-number and a fractional step down, steps up with mono spread to
  // stereo, an unchanged format, and a change of channels alone.
  const Case cases[] = {{48000, 2, 16000, 1}, {44100, 2, 16000, 1}, {16000, 1, 48000, 2},
                        {24000, 1, 44100, 2}, {16000, 1, 16000, 1}, {8000, 2, 8000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + "x" + std::to_string(c.in_channels) + " to " +
                 std::to_string(c.out_rate) + "x" + std::to_string(c.out_channels));
    const size_t frames = 4410;
    std::vector<int16_t> in(frames * c.in_channels);
    // Gives values from -10000 to 9999; the subtraction wraps in size_t and the cast brings the
    // sign back. Neighbours differ widely (-10000, -2081, 5838), so a slightly wrong interpolation
    // position is noticed.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    const std::vector<int16_t> whole =
        ConvertPcm(in, c.in_rate, c.in_channels, c.out_rate, c.out_channels);

    PcmStreamConverter converter;
    converter.Reset(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
    std::vector<int16_t> pieces;
    uint32_t seed = 12345;
    for (size_t at = 0; at < frames;) {
      // A fixed seed makes the piece lengths, 1 to 500 frames, the same on every run. The upper
      // bits are used because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      const size_t n = std::min<size_t>(frames - at, 1 + (seed >> 16) % 500);
      // Input is indexed in samples but counted in frames. Output is collected in `pieces` across
      // the calls, while the converter carries its position from one piece to the next.
      converter.Convert(&in[at * c.in_channels], n, &pieces);
      at += n;
    }
    const size_t out_frames = pieces.size() / c.out_channels;
    ASSERT_EQ(pieces.size() % c.out_channels, 0u);
    // Must hold before the subtraction below, which is unsigned and would wrap if the pieces gave
    // more than the whole.
    ASSERT_LE(pieces.size(), whole.size());
    // The integer division gives the output frames per input frame, plus one for a fraction: 4
    // when going from 16000 to 48000, 1 from 48000 to 16000.
    EXPECT_LE(whole.size() / c.out_channels - out_frames,
              static_cast<size_t>(c.out_rate / c.in_rate + 1));
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Allows a difference of one step for rounding. The subtraction is done in int, so it cannot
      // overflow, and the first mismatch ends the test instead of printing thousands.
      ASSERT_LE(std::abs(pieces[i] - whole[i]), 1) << "sample " << i;
    }
  }
}

TEST(ReferenceConversion, DeviceSampleEncodingsMapToSixteenBits) {
  struct Case {
    PcmEncoding encoding;
    std::vector<uint8_t> bytes;
    int16_t sample;
  };
  const auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Integer bytes are little-endian and keep their top 16 bits: 0x123456 becomes 0x1234. Floats
  // are scaled by 32768, so 0.5 gives 16384, and 1.0 would give 32768, one too many for the type.
  const Case cases[] = {
      {PcmEncoding::kInt16, {0x34, 0x12}, 0x1234},
      {PcmEncoding::kInt16, {0x00, 0x80}, -32768},
      {PcmEncoding::kInt24, {0x56, 0x34, 0x12}, 0x1234},
      {PcmEncoding::kInt24, {0xFF, 0xFF, 0xFF}, -1},
      {PcmEncoding::kInt32, {0x78, 0x56, 0x34, 0x12}, 0x1234},
      {PcmEncoding::kFloat32, f32(0.5f), 16384},
      {PcmEncoding::kFloat32, f32(-1.0f), -32768},
      {PcmEncoding::kFloat32, f32(1.0f), 32767},  // Clipped.
      {PcmEncoding::kFloat32, f32(-3.0f), -32768},
      {PcmEncoding::kFloat32, f32(std::nanf("")), 0},
  };
  for (const Case& c : cases) {
    // None of the cases expects 7, so a decoder that wrote nothing would fail each of them.
    int16_t sample = 7;
    DecodeToInt16(c.bytes.data(), c.encoding, 1, &sample);
    EXPECT_EQ(sample, c.sample) << static_cast<int>(c.encoding);
  }
  // Every 16-bit sample survives the way to each encoding and back.
  const std::vector<int16_t> samples = {-32768, -12345, -1, 0, 1, 12345, 32767};
  for (PcmEncoding encoding :
       {PcmEncoding::kInt16, PcmEncoding::kInt24, PcmEncoding::kInt32, PcmEncoding::kFloat32}) {
    std::vector<uint8_t> bytes(samples.size() * PcmEncodingBytes(encoding));
    // The float way can be exact because a float holds 24 significant bits, more than a 16-bit
    // sample needs. Both limits are among the samples, where an uneven scale or early clipping
    // would show.
    EncodeFromInt16(samples.data(), samples.size(), encoding, bytes.data());
    std::vector<int16_t> back(samples.size());
    DecodeToInt16(bytes.data(), encoding, samples.size(), back.data());
    EXPECT_EQ(back, samples) << static_cast<int>(encoding);
  }
}

class ReferenceRender : public ReferenceEngine {
 protected:
  // A mono 16 kHz WAV of `ms` milliseconds.
  std::string MakeWav(int ms) {
    // Each call writes the same path, so a second call within a test replaces the file of the
    // first.
    const std::string path = dir_.File("play.wav");
    WriteWav(path, 16000, 1, std::vector<int16_t>(16 * ms, 1000));
    return path;
  }
  int32_t Position(IEngineRender* render) {
    // Starts at -1, which is no valid position, so a call that writes nothing is not mistaken for
    // position 0.
    int32_t value = -1;
    render->GetCurrentPosition(&value);
    return value;
  }
};

TEST_F(ReferenceRender, WavPlaysToItsEndIntoTheNullSink) {
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  ASSERT_EQ(render->InitFromFile(MakeWav(1250).c_str(), kEngineFileWav), S_OK);
  int32_t duration = 0;
  ASSERT_EQ(render->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 1250);

  ASSERT_EQ(render->Start(), S_OK);
  // The end is reported through the callback, not by Start, which returns while playback goes on.
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  EXPECT_EQ(Position(render), 1250);

  // Start after the end plays the file again from its start.
  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 2; }));
  render->Release();
  // Counted again after Release, which must not report one more end. The receiver is a local that
  // outlives the render object.
  EXPECT_EQ(receiver.PlayEnds(), 2);
}

TEST_F(ReferenceRender, PositionAdvancesPauseHoldsItAndSeekMovesIt) {
  // At the fast pace playback could be over before Pause is called; real time leaves the 5 s file
  // running.
  ScopedEnv pace("VELTRANE_PACE", "realtime");
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  ASSERT_EQ(render->InitFromFile(MakeWav(5000).c_str(), kEngineFileWav), S_OK);
  EXPECT_EQ(Position(render), 0);

  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return Position(render) >= 30; }));
  ASSERT_EQ(render->Pause(), S_OK);
  const int32_t paused_at = Position(render);
  // Another playback advances 50 ms meanwhile; this one stays where it paused.
  auto* clock = engine_->Create<IEngineRender>(kIidEngineRender);
  ASSERT_EQ(clock->InitFromFile(MakeWav(5000).c_str(), kEngineFileWav), S_OK);
  ASSERT_EQ(clock->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return Position(clock) >= 50; }));
  clock->Release();
  EXPECT_EQ(Position(render), paused_at);

  // Seeking works while paused and shows at once. With 100 ms left of the 5000, the end comes soon
  // after Start.
  ASSERT_EQ(render->SetCurrentPosition(4900), S_OK);
  EXPECT_EQ(Position(render), 4900);
  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  EXPECT_EQ(Position(render), 5000);
  // The refusal comes before Stop, which takes the position from 5000 back to 0.
  EXPECT_EQ(render->SetCurrentPosition(-1), E_INVALIDARG);
  ASSERT_EQ(render->Stop(), S_OK);
  EXPECT_EQ(Position(render), 0);
  render->Release();
  // Neither Stop nor Release counts as playing to the end, so only the one real end is reported.
  EXPECT_EQ(receiver.PlayEnds(), 1);
}

TEST_F(ReferenceRender, SilkRecordingPlaysForItsDuration) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "tone");
  IEngineCapture* capture = NewCapture(24000, 1);
  const std::string silk = dir_.File("voice.silk");
  ASSERT_EQ(capture->SetOutPutFile(silk.c_str(), kEngineFileSilk), S_OK);
  CaptureReceiver capture_receiver;
  // 48000 bytes are one second at 24 kHz, so this records at least 300 ms.
  Record(capture, &capture_receiver, 24000 * 2 * 3 / 10);
  capture->Release();
  // The expected duration comes from the SDK's decoder at 24 samples per ms, not from the engine
  // whose GetDuration is under test.
  const size_t expected_ms = DecodedSilkSamples(ReadFileBytes(silk), 24000) / 24;

  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  ASSERT_EQ(render->InitFromFile(silk.c_str(), kEngineFileSilk), S_OK);
  int32_t duration = 0;
  render->GetDuration(&duration);
  EXPECT_EQ(static_cast<size_t>(duration), expected_ms);
  // Keeps the comparison above from passing with 0 on both sides.
  EXPECT_GE(duration, 300);
  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  render->Release();
}

TEST_F(ReferenceRender, BadFilesAndCallsAreRefused) {
  // One object takes all the refused calls in turn, so each failure has to leave it able to answer
  // the next.
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  EXPECT_EQ(render->Start(), E_FAIL);  // Nothing loaded.
  EXPECT_EQ(render->InitFromFile(dir_.File("absent.wav").c_str(), kEngineFileWav), E_FAIL);
  const std::string wav = MakeWav(100);
  // The type argument decides how the file is read; a WAV file is not recognised by its content or
  // its name.
  EXPECT_EQ(render->InitFromFile(wav.c_str(), kEngineFileSilk), E_FAIL);  // Not SILK.
  EXPECT_EQ(render->InitFromFile(wav.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(render->InitFromFile(nullptr, kEngineFileWav), E_POINTER);
  EXPECT_EQ(render->SetVolume(-0.5f), E_INVALIDARG);
  // Volume may go above 1; only the negative value is refused here.
  EXPECT_EQ(render->SetVolume(2.0f), S_OK);
  render->Release();
}

}  // namespace

#if defined(REFERENCE_ENGINE_HAS_DEVICE)

#if !defined(_WIN32)
namespace {

// ALSA splits ALSA_CONFIG_PATH at blanks: a checkout whose path has one reads a copy of the
// configuration from the system's temp folder.
std::string AlsaConfigPath(const char* file) {
  const std::string path = file;
  if (path.find_first_of(" \t") == std::string::npos) return path;
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path() / "voice-alsa_null.conf";
  // Overwriting matters because a copy from an earlier run may still be there, and copy_file would
  // otherwise fail.
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

}  // namespace
#endif

// The device backend against ALSA's null plugin as the default device: PortAudio
// on Linux; on Windows under Wine its ALSA driver, which reads the configuration
// from the environment the process started with, so the runner sets it there.
class ReferenceDevice : public ReferenceRender {
 protected:
  // The skip returns before the base SetUp, so no engine is loaded and the test body does not run.
  void SetUp() override {
#if defined(_WIN32)
    if (std::getenv("ALSA_CONFIG_PATH") == nullptr)
      GTEST_SKIP() << "no ALSA configuration for Wine";
#endif
    ReferenceRender::SetUp();
  }
#if !defined(_WIN32)
  // Set while the fixture is constructed, hence before SetUp loads the engine.
  ScopedEnv alsa_{"ALSA_CONFIG_PATH", AlsaConfigPath(ALSA_NULL_CONFIG).c_str()};
#endif
};

TEST_F(ReferenceDevice, DeviceSourceDeliversBuffersOfTheFormat) {
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "device");
  IEngineCapture* capture = NewCapture(16000, 1);
  CaptureReceiver receiver;
  // 320 bytes are 10 ms at 16 kHz mono, so this waits for ten buffers.
  Record(capture, &receiver, 320 * 10);
  const auto sizes = receiver.Sizes();
  ASSERT_GE(sizes.size(), 10u);
  for (uint32_t size : sizes) EXPECT_EQ(size, 320u);
  // A recording whose device does not change must report no device event.
  EXPECT_TRUE(receiver.Events().empty());
  capture->Release();
}

TEST_F(ReferenceDevice, DeviceSinkPlaysToTheEnd) {
  // Replaces the null sink chosen by the fixture until the test ends.
  ScopedEnv sink("VELTRANE_RENDER_SINK", "device");
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  ASSERT_EQ(render->InitFromFile(MakeWav(200).c_str(), kEngineFileWav), S_OK);
  ASSERT_EQ(render->Start(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  EXPECT_EQ(Position(render), 200);
  render->Release();
  EXPECT_EQ(receiver.PlayEnds(), 1);
}

#if defined(_WIN32)

// Wine's audio driver takes its default devices from its registry key, and tells
// the clients when a value there changes.
class WineDefaultDevice {
 public:
  explicit WineDefaultDevice(const wchar_t* value) : value_(value) {}
  ~WineDefaultDevice() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, value_); }
  bool Set(const wchar_t* name) {
    // The registry takes the size in bytes, including the terminating zero: a name of 16
    // characters needs 17 * 2 = 34.
    return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, value_, REG_SZ, name,
                           static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  static bool UnderWine() {
    // Wine's ntdll exports this function and that of Windows does not, so the tests leave the
    // registry of a real Windows alone.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Wine\\Drivers\\winealsa.drv";
  const wchar_t* value_;
};

TEST_F(ReferenceDevice, ANewDefaultInputIsReportedAndTheRecordingGoesOn) {
  if (!WineDefaultDevice::UnderWine()) GTEST_SKIP() << "changes Wine's default device";
  ScopedEnv source("VELTRANE_CAPTURE_SOURCE", "device");
  IEngineCapture* capture = NewCapture(16000, 1);
  CaptureReceiver receiver;
  capture->SetCallBack(&receiver);
  ASSERT_EQ(capture->Start(), S_OK);
  // Waits for five buffers so that the change hits a running recording. Record is not used because
  // it would stop before the change could be made.
  ASSERT_TRUE(WaitFor([&] { return receiver.Sizes().size() >= 5; }));
  // Lives until the end of the test, so the value is removed only after the events have been
  // compared.
  WineDefaultDevice input(L"DefaultInput");
  ASSERT_TRUE(input.Set(L"voice-test-input"));
  EXPECT_TRUE(WaitFor([&] { return !receiver.Events().empty(); }));
  // Counted after the event has arrived: five more buffers from here on prove that recording
  // outlasted the change.
  const size_t buffers = receiver.Sizes().size();
  EXPECT_TRUE(WaitFor([&] { return receiver.Sizes().size() >= buffers + 5; }));
  capture->Stop();
  // Compared after Stop, and exactly: the change must be reported once, not repeatedly.
  EXPECT_EQ(receiver.Events(), (std::vector<std::pair<int32_t, int32_t>>{{2, 1}}));
  capture->Release();
}

TEST_F(ReferenceDevice, ANewDefaultOutputIsReportedAndPlaybackGoesOn) {
  if (!WineDefaultDevice::UnderWine()) GTEST_SKIP() << "changes Wine's default device";
  ScopedEnv sink("VELTRANE_RENDER_SINK", "device");
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  // Ten seconds of sound leave playback time to be running when the default changes.
  ASSERT_EQ(render->InitFromFile(MakeWav(10000).c_str(), kEngineFileWav), S_OK);
  ASSERT_EQ(render->Start(), S_OK);
  WineDefaultDevice output(L"DefaultOutput");
  ASSERT_TRUE(output.Set(L"voice-test-output"));
  EXPECT_TRUE(WaitFor([&] { return !receiver.RenderEvents().empty(); }));
  // The end and the full position of 10000 show that playback carried on to the last sample after
  // the switch.
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() == 1; }));
  EXPECT_EQ(receiver.RenderEvents(), std::vector<uint32_t>{2});
  EXPECT_EQ(Position(render), 10000);
  render->Release();
}

#endif  // _WIN32

#endif
