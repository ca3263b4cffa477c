// Rebuilds and destruction of the stream capture object while the test engine's own thread
// keeps delivering PCM: no callback may reach an engine that is gone.
#include <atomic>

#include "test/native/native/stream_capture_fixture.h"

namespace voice {
namespace {

using engine_test::LogCapture;

// Queues `buffers` 10 ms buffers on the capture object's delivery thread without waiting.
void QueuePcm(TestEngine_PushPcmFn push, int32_t id, const std::vector<uint8_t>& pcm, int buffers) {
  for (int i = 0; i < buffers; ++i) {
    const size_t at = (static_cast<size_t>(i) * 320) % (pcm.size() - 320);
    push(id, pcm.data() + at, 320, i, i);
  }
}

TEST_F(StreamCaptureObjectTest, RebuildsAndRestartsRacingPcmDeliveryStayConsistent) {
  const std::vector<uint8_t> pcm = SpeechPcm(1000, 16000, 1);
  CreateRecording();
  for (int round = 0; round < 40; ++round) {
    QueuePcm(push_pcm_, CaptureId(), pcm, 30);
    switch (round % 3) {
      case 0:
        capture_->SetChunkInterval(round % 2 ? 100 : 200);
        break;
      case 1:
        capture_->SetWaveInterval(round % 2 ? 0 : 50);
        break;
      default:
        ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
        break;
    }
    dispatcher_->RunAll();
    ASSERT_TRUE(capture_->Start(1, "", 0));
  }
  capture_->Stop();
  flush_();
  dispatcher_->RunAll();

  // Every recording ended with exactly one last chunk, and chunk numbers restart after it.
  int32_t next = 0;
  int lasts = 0;
  for (const Chunk& c : recorder_->chunks) {
    EXPECT_EQ(c.index, next);
    next = c.is_last ? 0 : c.index + 1;
    lasts += c.is_last;
  }
  EXPECT_EQ(lasts, 41);
}

TEST_F(StreamCaptureObjectTest, DestructionRacingPcmDeliveryEndsEveryCallback) {
  const std::vector<uint8_t> pcm = SpeechPcm(1000, 16000, 1);
  for (int round = 0; round < 20; ++round) {
    CreateRecording();
    const int32_t id = CaptureId();
    QueuePcm(push_pcm_, id, pcm, 40);
    ASSERT_EQ(push_event_(id, 9, 1), 0);
    LogCapture log;
    capture_.reset();
    const size_t after_destruction = log.Lines().size();
    flush_();
    // Nothing the capture object still had queued reached the destroyed engine's receiver.
    EXPECT_EQ(log.Lines().size(), after_destruction);
    dispatcher_->RunAll();
  }
  EXPECT_TRUE(recorder_->order.empty());
}

}  // namespace
}  // namespace voice
