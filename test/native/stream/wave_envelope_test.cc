// The waveform: values of a window, window sizes, follow mode and own-interval batches.
#include "test/native/stream/stream_fixture.h"

namespace {

// `count` windows of `window_bytes`, each silent but for one sample of the given value.
std::vector<uint8_t> PeaksPcm(const std::vector<int16_t>& peaks, uint32_t window_bytes) {
  std::vector<uint8_t> pcm;
  for (int16_t peak : peaks) {
    std::vector<uint8_t> window(window_bytes, 0);
    window[window_bytes / 2] = static_cast<uint8_t>(peak & 0xFF);
    window[window_bytes / 2 + 1] = static_cast<uint8_t>((peak >> 8) & 0xFF);
    pcm.insert(pcm.end(), window.begin(), window.end());
  }
  return pcm;
}

std::vector<int32_t> Indexes(const std::vector<WaveRecord>& waves) {
  std::vector<int32_t> out;
  for (const auto& w : waves) out.push_back(w.index);
  return out;
}

std::vector<size_t> Counts(const std::vector<WaveRecord>& waves) {
  std::vector<size_t> out;
  for (const auto& w : waves) out.push_back(w.values.size());
  return out;
}

TEST_F(StreamEngineTest, WindowPeakIsScaledToAByte) {
  Open(MakeConfig(16000, 1, 0, 0));
  const std::vector<std::pair<int16_t, uint8_t>> table = {
      {0, 0},       {128, 0},     {129, 1},      {-129, 1},
      {16384, 127}, {32767, 255}, {-32767, 255}, {-32768, 255},
  };
  std::vector<int16_t> peaks;
  std::vector<uint8_t> expected;
  for (const auto& row : table) {
    peaks.push_back(row.first);
    expected.push_back(row.second);
  }
  Record(PeaksPcm(peaks, 320), 320);
  ASSERT_EQ(events_.waves_.size(), 1u);
  EXPECT_EQ(events_.waves_[0].values, expected);
}

struct WindowCase {
  const char* name;
  int32_t sample_rate;
  int32_t channel;
  uint32_t window_bytes;
};

class WindowSizes : public StreamEngineTest, public ::testing::WithParamInterface<WindowCase> {};

// A window is 10 ms of interleaved audio over all channels.
TEST_P(WindowSizes, OneValuePerTenMilliseconds) {
  const WindowCase& c = GetParam();
  Open(MakeConfig(c.sample_rate, c.channel, 0, 0));
  std::vector<uint8_t> pcm = PeaksPcm({1000, 20000, 32767}, c.window_bytes);
  pcm.resize(pcm.size() + c.window_bytes - 2, 0x7F);  // a window short of one sample
  Record(pcm, c.window_bytes / 2);
  ASSERT_EQ(events_.waves_.size(), 1u);
  EXPECT_EQ(events_.waves_[0].values, (std::vector<uint8_t>{7, 155, 255}));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowSizes,
                         ::testing::Values(WindowCase{"Mono16k", 16000, 1, 320},
                                           WindowCase{"Stereo48k", 48000, 2, 1920},
                                           WindowCase{"Mono8k", 8000, 1, 160}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return info.param.name;
                         });

class OddBuffers : public StreamEngineTest, public ::testing::WithParamInterface<uint32_t> {};

// The odd last byte of a buffer is the low half of the next buffer's first sample.
TEST_P(OddBuffers, CarryTheirLastByteIntoTheNextBuffer) {
  Open(MakeConfig(16000, 1, 0, 0));
  Record(PeaksPcm({1000, -20000, 32767, 129}, 320), GetParam());
  ASSERT_EQ(events_.waves_.size(), 1u);
  EXPECT_EQ(events_.waves_[0].values, (std::vector<uint8_t>{7, 155, 255, 1}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddBuffers, ::testing::Values(1u, 3u, 161u, 321u, 1001u));

// A chunk boundary drops the partial window but not the carried byte: the next chunk's first
// window starts on the sample that byte begins.
TEST_F(StreamEngineTest, CarriedByteOutlivesTheChunkBoundary) {
  Open(MakeConfig(16000, 1, 20, 0));
  // Three 215-byte buffers per 640-byte chunk: the chunks' windows start at bytes 0, 644 and
  // 1290 of the stream; one peak in each window.
  std::vector<uint8_t> pcm(9 * 215, 0);
  const std::vector<std::pair<size_t, int16_t>> peaks = {{100, 1000}, {400, 20000},   {700, 32767},
                                                         {1000, 129}, {1400, -16384}, {1700, 300}};
  for (const auto& p : peaks) {
    pcm[p.first] = static_cast<uint8_t>(p.second & 0xFF);
    pcm[p.first + 1] = static_cast<uint8_t>((p.second >> 8) & 0xFF);
  }
  Record(pcm, 215);
  ASSERT_EQ(events_.waves_.size(), 3u);
  EXPECT_EQ(events_.waves_[0].values, (std::vector<uint8_t>{7, 155}));
  EXPECT_EQ(events_.waves_[1].values, (std::vector<uint8_t>{255, 1}));
  EXPECT_EQ(events_.waves_[2].values, (std::vector<uint8_t>{127, 2}));
}

TEST_F(StreamEngineTest, FollowModeDeliversEachChunksBatchRightAfterItsReport) {
  Open(MakeConfig(16000, 1, 200, 0));
  Record(SpeechPcm(500, 16000, 1), 320);
  EXPECT_EQ(events_.order_, (std::vector<std::string>{"chunk#0", "wave#0", "chunk#1", "wave#1",
                                                      "chunk#2", "wave#2"}));
  EXPECT_EQ(Counts(events_.waves_), (std::vector<size_t>{20, 20, 10}));
  EXPECT_TRUE(log_.Matching("DEBUG FlushWaveCallback").empty());
}

TEST_F(StreamEngineTest, FollowModeWithoutChunkingDeliversOneBatchAtStop) {
  Open(MakeConfig(16000, 1, 0, 0));
  Record(SpeechPcm(3000, 16000, 1), 320);  // 300 values, past the first buffer growth
  EXPECT_EQ(events_.order_, (std::vector<std::string>{"chunk#0", "wave#0"}));
  EXPECT_EQ(Counts(events_.waves_), std::vector<size_t>{300});
}

TEST_F(StreamEngineTest, PlaceholderChunkCarriesNoBatch) {
  Open(MakeConfig(16000, 1, 200, 0));
  Record(SpeechPcm(200, 16000, 1), 320);
  EXPECT_EQ(events_.order_, (std::vector<std::string>{"chunk#0", "wave#0", "chunk#1"}));
}

struct BatchCase {
  const char* name;
  int32_t wave_interval;
  uint32_t buffer_ms;
  uint32_t total_ms;
  std::vector<int32_t> indexes;
  std::vector<size_t> counts;
};

class OwnInterval : public StreamEngineTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(OwnInterval, BatchesAreCutAtBufferGranularity) {
  const BatchCase& c = GetParam();
  Open(MakeConfig(16000, 1, 0, c.wave_interval));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  capture_.PushInBuffers(SpeechPcm(c.total_ms, 16000, 1), c.buffer_ms * 32);
  EXPECT_EQ(Indexes(events_.waves_), c.indexes);
  EXPECT_EQ(Counts(events_.waves_), c.counts);
  ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnInterval,
    ::testing::Values(BatchCase{"TenMsBuffers", 100, 10, 300, {0, 1, 2}, {10, 10, 10}},
                      // The seventh 15 ms buffer flushes; its half window is dropped.
                      BatchCase{"FifteenMsBuffers", 100, 15, 210, {0, 1}, {10, 10}},
                      // No window ever completes, so nothing is delivered.
                      BatchCase{"IntervalShorterThanAWindow", 5, 5, 100, {}, {}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

TEST_F(StreamEngineTest, EmptyFlushesStillCountTheBatchIndex) {
  Open(MakeConfig(16000, 1, 0, 5));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  capture_.PushInBuffers(SpeechPcm(35, 16000, 1), 160);  // seven flushes without a value
  capture_.Push(SpeechPcm(10, 16000, 1));                // one full window
  EXPECT_EQ(Indexes(events_.waves_), std::vector<int32_t>{7});
  EXPECT_EQ(Counts(events_.waves_), std::vector<size_t>{1});
  ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
}

// A flush caused by a buffer comes before the chunk close of the same buffer; at Stop the
// remaining batch comes before the last chunk.
TEST_F(StreamEngineTest, OwnIntervalBatchesPrecedeTheChunkOfTheSameBuffer) {
  Open(MakeConfig(16000, 1, 200, 100));
  Record(SpeechPcm(450, 16000, 1), 320);
  EXPECT_EQ(events_.order_, (std::vector<std::string>{"wave#0", "wave#1", "chunk#0", "wave#2",
                                                      "wave#3", "chunk#1", "wave#4", "chunk#2"}));
  EXPECT_EQ(Counts(events_.waves_), (std::vector<size_t>{10, 10, 10, 10, 5}));
  EXPECT_EQ(log_.Matching("INFO Stop: 刷新剩余声纹数据"),
            std::vector<std::string>{"INFO Stop: 刷新剩余声纹数据, wave#4, wave_count=5"});
  EXPECT_EQ(log_.Matching("DEBUG FlushWaveCallback").size(), 5u);
  EXPECT_EQ(log_.Matching("DEBUG FlushWaveCallback")[0],
            "DEBUG FlushWaveCallback: wave#0, wave_count=10");
  EXPECT_EQ(log_.Matching("INFO Start: 声纹"),
            std::vector<std::string>{
                "INFO Start: 声纹独立间隔已启用, wave_interval=100ms, wave_interval_bytes=3200"});
}

}  // namespace
