// AudioCapture recording a known source through the reference engine beside this unit: the
// SILK file decodes to the recorded length.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "native/audio_capture.h"
#include "engine/silk_file.h"
#include "engine/wav_file.h"

namespace {

using engine_test::ScopedEnv;
using engine_test::TempDir;

constexpr int32_t kRate = 16000;

class WaveSize : public voice::IGetWaveBufferCallback {
 public:
  void OnResult(const std::vector<int8_t>&, uint32_t size) override { this->size = size; }
  uint32_t size = 0;
};

// The wave buffer's size now.
uint32_t WaveLength(voice::IAudioAddonCapture& capture) {
  auto result = std::make_shared<WaveSize>();
  capture.GetWaveBuffer(result);
  return result->size;
}

TEST(AudioCaptureRecording, SilkRecordingOfASourceFileDecodesToItsLength) {
  TempDir dir;
  // 1.5 s of a sine: 75 SILK frames of 20 ms, 150 wave values of 10 ms.
  std::vector<int16_t> source(kRate * 3 / 2);
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<int16_t>(9000 * std::sin(2 * 3.14159265358979 * 300 * i / kRate));
  }
  const std::string source_path = dir.File("source.wav");
  {
    WavWriter writer;
    ASSERT_TRUE(writer.Open(source_path, kRate, 1));
    ASSERT_TRUE(writer.Write(source.data(), source.size()));
    ASSERT_TRUE(writer.Close());
  }
  ScopedEnv from_file("VELTRANE_CAPTURE_SOURCE", ("file:" + source_path).c_str());
  ScopedEnv fast("VELTRANE_PACE", "fast");

  const std::string out = dir.File("recording.silk");
  auto capture = voice::CreateAudioCapture(nullptr);
  ASSERT_TRUE(capture->Init(1, kRate, 1, out, 1));
  ASSERT_TRUE(capture->CaptureStart());
  ASSERT_TRUE(
      engine_test::WaitFor([&] { return WaveLength(*capture) == source.size() / (kRate / 100); }));
  capture->CaptureStop();

  std::vector<int16_t> decoded;
  ASSERT_TRUE(DecodeSilkFile(out, kRate, &decoded));
  EXPECT_EQ(decoded.size(), source.size());
  // Lossy, but the tone is there: the decoded signal carries energy of the source's order.
  double energy = 0;
  for (int16_t s : decoded) energy += static_cast<double>(s) * s;
  EXPECT_GT(std::sqrt(energy / decoded.size()), 9000 / std::sqrt(2.0) / 4);
}

}  // namespace
