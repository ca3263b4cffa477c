// A stop on one thread while another pushes PCM. Run under ThreadSanitizer as well.
#include <thread>

#include "test/native/stream/stream_fixture.h"

namespace {

uint32_t NumberAfter(const std::string& line, const std::string& key) {
  return static_cast<uint32_t>(std::stoul(line.substr(line.find(key) + key.size())));
}

// Samples a recording decodes to: its PCM rounded up to 20 ms, plus the 20 ms placeholder
// when the stop fell right after a chunk boundary.
long ExpectedSamples(uint32_t pcm_samples, const ChunkRecord& last) {
  long samples = static_cast<long>((pcm_samples + 319) / 320 * 320);
  return last.duration_ms == 0 ? samples + 320 : samples;
}

// Pushes 10 ms buffers on a thread of its own until destroyed.
class BackgroundPusher {
 public:
  explicit BackgroundPusher(FakeCapture* capture)
      : buffer_(SpeechPcm(10, 16000, 1)), thread_([this, capture] {
          while (!done_) {
            capture->Push(buffer_);
            pushed_++;
          }
        }) {}
  ~BackgroundPusher() {
    done_ = true;
    thread_.join();
  }
  // Waits until `count` more buffers have been pushed.
  void WaitFor(int count) {
    int target = pushed_ + count;
    while (pushed_ < target) std::this_thread::yield();
  }

 private:
  std::vector<uint8_t> buffer_;
  std::atomic<int> pushed_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(StreamEngineTest, NoBufferEntersTheLastChunkAfterStopBegan) {
  Open(MakeConfig(16000, 1, 200, 50));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  size_t reports;
  {
    BackgroundPusher pusher(&capture_);
    pusher.WaitFor(75);
    ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
    reports = events_.chunks_.size();
    pusher.WaitFor(20);
  }

  // Nothing is reported once Stop has returned.
  EXPECT_EQ(events_.chunks_.size(), reports);
  ASSERT_FALSE(events_.chunks_.empty());
  EXPECT_EQ(events_.chunks_.back().is_last, 1);

  // The bytes accepted when the stop began are exactly the bytes in the chunks.
  std::vector<std::string> begin = log_.Matching("INFO Stop: 开始停止");
  ASSERT_EQ(begin.size(), 1u);
  uint32_t total = NumberAfter(begin[0], "total_pcm_bytes=");
  uint32_t counted_ms = 0;
  for (const auto& c : events_.chunks_) counted_ms += c.duration_ms;
  EXPECT_EQ(counted_ms * 32, total);
  EXPECT_EQ(events_.chunks_.back().end_ms * 32, total);
  EXPECT_EQ(DecodeSampleCount(Concatenation(), 16000),
            ExpectedSamples(total / 2, events_.chunks_.back()));
  size_t values = 0;
  for (const auto& w : events_.waves_) values += w.values.size();
  EXPECT_EQ(values * 320, total);
}

// Reset leaves the capture object running; a new recording started meanwhile must still
// begin cleanly at chunk 0.
TEST_F(StreamEngineTest, ResetAndRestartWhileTheCaptureKeepsDelivering) {
  Open(MakeConfig(16000, 1, 200, 0));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  size_t first_recording;
  {
    BackgroundPusher pusher(&capture_);
    pusher.WaitFor(30);
    ASSERT_EQ(StreamCapture_Reset(sc_), S_OK);
    first_recording = events_.chunks_.size();
    StreamCapture_SetChunkCallback(sc_, &EventRecorder::OnChunk, &events_);
    ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
    pusher.WaitFor(50);
    ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
  }

  ASSERT_GT(events_.chunks_.size(), first_recording + 1);
  std::vector<ChunkRecord> second(events_.chunks_.begin() + first_recording, events_.chunks_.end());
  EXPECT_EQ(second.front().chunk_index, 0);
  EXPECT_EQ(second.front().start_ms, 0u);
  EXPECT_EQ(second.front().offset, 0u);
  EXPECT_EQ(second.back().is_last, 1);
  std::vector<uint8_t> stream;
  for (const auto& c : second) {
    std::vector<uint8_t> bytes = ReadFile(c.path);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(DecodeSampleCount(stream, 16000),
            ExpectedSamples(second.back().end_ms * 16, second.back()));
}

}  // namespace
