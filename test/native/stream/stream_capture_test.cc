// The engine's interface: chunk boundaries and times, the stop sequence, lifecycle, the
// binding and device events, output folder names, and its log lines.
#include <array>
#include <cstdio>

#include "test/native/stream/stream_fixture.h"

namespace {

// Prints a pointer with %p as the engine's log lines do. The form depends on the C library, above
// all for null, so the expected text is made at run time and not written out.
std::string Ptr(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

struct BoundaryCase {
  const char* name;
  int32_t chunk_interval;
  // The engine compares against the interval only after taking in a whole buffer, so this length
  // decides how far a chunk can run past it.
  uint32_t buffer_ms;
  uint32_t total_ms;
  std::vector<std::array<uint32_t, 4>> chunks;  // start_ms, end_ms, duration_ms, is_last
  // Counts chunks that were opened and closed. A placeholder made by Stop is reported as an event
  // but not counted: the last case lists three chunks and a count of 2.
  int32_t stop_count;                           // the number in the "Stop: 停止完成" line
};

class ChunkBoundaries : public StreamEngineTest,
                        public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ChunkBoundaries, ReportChunksWithTheirTimesOffsetsAndSizes) {
  const BoundaryCase& c = GetParam();
  Open(MakeConfig(16000, 1, c.chunk_interval, 0));
  // 32 is the bytes in 1 ms of 16 kHz mono 16-bit PCM, so a 10 ms buffer is 320 bytes.
  Record(SpeechPcm(c.total_ms, 16000, 1), c.buffer_ms * 32);

  // Fatal on a mismatch, because the loop indexes both lists by the expected length.
  ASSERT_EQ(events_.chunks_.size(), c.chunks.size());
  // Running sum of the sizes seen so far. Each chunk's offset has to equal it, so the files laid
  // end to end in index order match the reported positions.
  uint32_t offset = 0;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    const ChunkRecord& r = events_.chunks_[i];
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(r.chunk_index, static_cast<int32_t>(i));
    EXPECT_EQ(r.path, dir_.ChunkPath(static_cast<int>(i)));
    EXPECT_EQ(r.start_ms, c.chunks[i][0]);
    EXPECT_EQ(r.end_ms, c.chunks[i][1]);
    EXPECT_EQ(r.duration_ms, c.chunks[i][2]);
    EXPECT_EQ(static_cast<uint32_t>(r.is_last), c.chunks[i][3]);
    EXPECT_EQ(r.offset, offset);
    EXPECT_EQ(r.file_size, ReadFile(r.path).size());
    // Holds for placeholders too: a chunk without PCM still has a silent frame on disk.
    EXPECT_GT(r.file_size, 0u);
    offset += r.file_size;
  }
  EXPECT_EQ(log_.Matching("INFO Stop: 停止完成"),
            std::vector<std::string>{"INFO Stop: 停止完成, 共生成 " + std::to_string(c.stop_count) +
                                     " 个分片"});
}

// Thirty ms buffers reach 180 ms and then 210, so chunks close at 210 and the excess stays in
// them; the next one starts at 210, not 200. Interval 0 leaves the only close to Stop. A total
// that ends on a boundary, 400 ms, or no PCM at all gives a last chunk whose start and end are
// equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkBoundaries,
    ::testing::Values(
        BoundaryCase{"TenMsBuffers",
                     200,
                     10,
                     1050,
                     {{0, 200, 200, 0},
                      {200, 400, 200, 0},
                      {400, 600, 200, 0},
                      {600, 800, 200, 0},
                      {800, 1000, 200, 0},
                      {1000, 1050, 50, 1}},
                     6},
        BoundaryCase{"ThirtyMsBuffersOvershootTheInterval",
                     200,
                     30,
                     900,
                     {{0, 210, 210, 0},
                      {210, 420, 210, 0},
                      {420, 630, 210, 0},
                      {630, 840, 210, 0},
                      {840, 900, 60, 1}},
                     5},
        BoundaryCase{"IntervalZeroIsOneChunkReportedByStop", 0, 10, 500, {{0, 500, 500, 1}}, 1},
        BoundaryCase{"StopWithNoPcmReportsAPlaceholder", 200, 10, 0, {{0, 0, 0, 1}}, 0},
        BoundaryCase{"StopRightAfterABoundaryReportsTheNextIndex",
                     200,
                     10,
                     400,
                     {{0, 200, 200, 0}, {200, 400, 200, 0}, {400, 400, 0, 1}},
                     2}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

TEST_F(StreamEngineTest, StartTwiceFailsWithAWarningAndLeavesTheRecordingRunning) {
  Open(MakeConfig(16000, 1, 200, 0));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  capture_.PushInBuffers(SpeechPcm(100, 16000, 1), 320);
  EXPECT_EQ(StreamCapture_Start(sc_), E_FAIL);
  EXPECT_EQ(log_.Matching("WARN"), std::vector<std::string>{"WARN Start: 已经启动, 跳过"});
  // The rejected Start must not have reset the counters: only the 100 ms before it and these 100
  // together reach the interval. Had it restarted the recording, no chunk would have closed yet.
  capture_.PushInBuffers(SpeechPcm(100, 16000, 1, 2), 320);

  ASSERT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(events_.chunks_[0].start_ms, 0u);
  EXPECT_EQ(events_.chunks_[0].end_ms, 200u);
  EXPECT_EQ(events_.chunks_[0].is_last, 0);
}

TEST_F(StreamEngineTest, StopBeforeStartAndASecondStopReportNothing) {
  Open(MakeConfig(16000, 1, 200, 0));
  // Stopping an idle engine succeeds, so a caller can stop without tracking the state. It sends no
  // event and logs no Stop line.
  EXPECT_EQ(StreamCapture_Stop(sc_), S_OK);
  EXPECT_TRUE(events_.chunks_.empty());
  EXPECT_TRUE(log_.Matching("INFO Stop:").empty());

  Record(SpeechPcm(50, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  // Comparing the number of log lines shows that the second Stop returns before any of its steps,
  // not merely that it sends no event.
  size_t lines = log_.Lines().size();
  EXPECT_EQ(StreamCapture_Stop(sc_), S_OK);
  EXPECT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(log_.Lines().size(), lines);
}

TEST_F(StreamEngineTest, NullHandlesAndArgumentsAreRejected) {
  StreamCaptureConfig config = MakeConfig(16000, 1, 200, 0);
  EXPECT_EQ(StreamCapture_Create(nullptr, &config), nullptr);
  EXPECT_EQ(StreamCapture_Create(dir_.path().c_str(), nullptr), nullptr);
  std::vector<std::string> errors = log_.Matching("ERROR Create: 参数无效, output_dir=");
  ASSERT_EQ(errors.size(), 2u);
  // Both pointers are printed, so the line shows which argument was null. The text for null
  // differs between C libraries, hence Ptr(nullptr).
  EXPECT_EQ(errors[0],
            "ERROR Create: 参数无效, output_dir=" + Ptr(nullptr) + ", config=" + Ptr(&config));

  Open(config);
  // An engine is open by now, so the last entry tests a null capture with a valid handle, and the
  // one before it a null handle with a valid capture.
  const std::vector<std::pair<const char*, HRESULT>> results = {
      {"Start", StreamCapture_Start(nullptr)},
      {"Stop", StreamCapture_Stop(nullptr)},
      {"Reset", StreamCapture_Reset(nullptr)},
      {"Bindcapture null sc", StreamCapture_Bindcapture(nullptr, &capture_, nullptr)},
      {"Bindcapture null capture", StreamCapture_Bindcapture(sc_, nullptr, nullptr)},
  };
  for (const auto& r : results) EXPECT_EQ(r.second, E_POINTER) << r.first;
  // These return no status, so the check is that a null handle is ignored without a crash.
  StreamCapture_SetChunkCallback(nullptr, &EventRecorder::OnChunk, nullptr);
  StreamCapture_SetWaveCallback(nullptr, &EventRecorder::OnWave, nullptr);
  StreamCapture_SetDeviceEventCallback(nullptr, &EventRecorder::OnDevice, nullptr);
  StreamCapture_Destroy(nullptr);
  // The refused bind with a null capture must not detach the one that Open had bound.
  EXPECT_NE(capture_.receiver(), nullptr);  // still bound to the engine
}

TEST_F(StreamEngineTest, DefaultConfigHoldsTheDocumentedValues) {
  StreamCaptureConfig config;
  StreamCapture_DefaultConfig(&config);
  EXPECT_EQ(config.sample_rate, 16000);
  EXPECT_EQ(config.channel, 1);
  EXPECT_EQ(config.chunk_interval, 200);
  // With 0 the wave interval follows the chunk interval, as a line logged by Start says in the
  // full log test below.
  EXPECT_EQ(config.wave_interval, 0);
  EXPECT_EQ(config.bitrate, 25000);
  EXPECT_EQ(config.complexity, 2);
}

TEST_F(StreamEngineTest, ResetStopsTheRecordingAndTheNextStartBeginsAtChunkZero) {
  Open(MakeConfig(16000, 1, 200, 0));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  capture_.PushInBuffers(SpeechPcm(250, 16000, 1), 320);
  // Reset ends the recording as Stop does: the 50 ms after the first chunk are closed and reported
  // as the last chunk before the state is cleared.
  EXPECT_EQ(StreamCapture_Reset(sc_), S_OK);
  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(events_.chunks_[1].is_last, 1);
  EXPECT_EQ(log_.Matching("INFO Reset:"),
            (std::vector<std::string>{"INFO Reset: 重置状态", "INFO Reset: 完成"}));

  // PCM after the reset is ignored; a new recording starts over with a header.
  capture_.PushInBuffers(SpeechPcm(100, 16000, 1), 320);
  Record(SpeechPcm(200, 16000, 1, 3), 320);
  // Two events from before the reset and two after it. Had the 100 ms pushed while idle been
  // counted, the new recording's first chunk would have closed 100 ms early.
  ASSERT_EQ(events_.chunks_.size(), 4u);
  EXPECT_EQ(events_.chunks_[2].chunk_index, 0);
  EXPECT_EQ(events_.chunks_[2].start_ms, 0u);
  EXPECT_EQ(events_.chunks_[2].offset, 0u);
  std::vector<uint8_t> first = ReadFile(dir_.ChunkPath(0));
  // Cuts the file down to the header's length for the comparison. A shorter file would be filled
  // with zeros and fail it.
  first.resize(SilkHeader().size());
  EXPECT_EQ(first, SilkHeader());
  // The 200 ms end on a boundary, so Stop adds this placeholder at index 1, starting where chunk 0
  // ended.
  EXPECT_EQ(events_.chunks_[3].chunk_index, 1);
  EXPECT_EQ(events_.chunks_[3].start_ms, 200u);
  EXPECT_EQ(events_.chunks_[3].is_last, 1);
}

TEST_F(StreamEngineTest, DestroyWhileRunningReportsTheLastChunkAndDetachesTheCapture) {
  Open(MakeConfig(16000, 1, 200, 0));
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  capture_.PushInBuffers(SpeechPcm(250, 16000, 1), 320);
  // No Stop comes first: Destroy has to close the open chunk and send its event itself, while the
  // callback and its receiver are still there.
  StreamCapture_Destroy(sc_);
  // Only the handle's value is printed here; the object is gone and must not be used.
  std::string destroy_line = "INFO Destroy: 释放 StreamCapture 实例, sc=" + Ptr(sc_);
  sc_ = nullptr;

  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(events_.chunks_[1].is_last, 1);
  EXPECT_EQ(events_.chunks_[1].duration_ms, 50u);
  // One detach exactly, so the capture keeps no pointer to the freed engine. The two pushes below
  // return false because nobody receives them.
  EXPECT_EQ(capture_.detach_calls_.load(), 1);
  EXPECT_EQ(capture_.receiver(), nullptr);
  EXPECT_FALSE(capture_.Push(SpeechPcm(10, 16000, 1)));
  EXPECT_FALSE(capture_.PushDeviceEvent(1, 1));
  EXPECT_EQ(log_.Matching("INFO Destroy:"), std::vector<std::string>{destroy_line});
}

TEST_F(StreamEngineTest, BindingAnotherCaptureDetachesTheFirst) {
  Open(MakeConfig(16000, 1, 200, 0));
  // A local capture ends before the fixture's teardown, so the test destroys the engine itself at
  // the end; otherwise the engine would still hold a capture that no longer exists.
  FakeCapture second;
  ASSERT_EQ(StreamCapture_Bindcapture(sc_, &second, nullptr), S_OK);
  EXPECT_EQ(capture_.receiver(), nullptr);
  EXPECT_NE(second.receiver(), nullptr);
  // Binding the same capture again keeps it attached.
  ASSERT_EQ(StreamCapture_Bindcapture(sc_, &second, nullptr), S_OK);
  // Detaching and attaching again would open a gap in which PCM is lost, so binding the same
  // capture must not detach it even once.
  EXPECT_EQ(second.detach_calls_.load(), 0);
  StreamCapture_Destroy(sc_);
  sc_ = nullptr;
  EXPECT_EQ(second.receiver(), nullptr);
}

TEST_F(StreamEngineTest, BindcaptureReturnsTheAttachResult) {
  Open(MakeConfig(16000, 1, 200, 0));
  FakeCapture failing;
  failing.attach_result_ = E_FAIL;
  // The capture's own result is passed on unchanged, so the caller can tell a refused attach from
  // a null argument's E_POINTER.
  EXPECT_EQ(StreamCapture_Bindcapture(sc_, &failing, nullptr), E_FAIL);
  // The engine detaches from `failing` when destroyed, so it must go first.
  StreamCapture_Destroy(sc_);
  sc_ = nullptr;
}

TEST_F(StreamEngineTest, DeviceEventsAndPcmAreForwardedAlsoWhileIdle) {
  Open(MakeConfig(16000, 1, 200, 0));
  ForwardRecorder forward;
  // The same capture is bound again, this time with a receiver that gets what the engine gets.
  ASSERT_EQ(StreamCapture_Bindcapture(sc_, &capture_, &forward), S_OK);

  capture_.PushDeviceEvent(7, 1);  // bound, not started
  // 5 and 6 have to reach the receiver unchanged. Values unlike the zeros in Record's buffers also
  // identify this buffer in the expected calls.
  capture_.Push(SpeechPcm(10, 16000, 1), 5, 6);
  Record(SpeechPcm(20, 16000, 1), 320);
  capture_.PushDeviceEvent(8, 0);  // after Stop

  EXPECT_EQ(events_.devices_, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}, {8, 0}}));
  EXPECT_EQ(log_.Matching("ERROR AudioDeviceEvent"),
            (std::vector<std::string>{"ERROR AudioDeviceEvent: event=7, is_input=1",
                                      "ERROR AudioDeviceEvent: event=8, is_input=0"}));
  // One list for both kinds of call, so the order between events and PCM is checked too.
  // Forwarding needs no running recording: the first two calls come before Start and the last
  // after Stop.
  EXPECT_EQ(forward.calls_, (std::vector<std::string>{"event 7 1", "data 320 5 6", "data 320 0 0",
                                                      "data 320 0 0", "event 8 0"}));
  // The idle buffer was not counted into the recording.
  ASSERT_EQ(events_.chunks_.size(), 1u);
  // 30 ms were forwarded, but only the 20 pushed between Start and Stop belong to the recording.
  EXPECT_EQ(events_.chunks_[0].duration_ms, 20u);
}

struct SeparatorCase {
  const char* name;
  const char* suffix;  // appended to the temporary folder
  const char* kept;    // what remains of it before the file name's separator
};

class TrailingSeparators : public StreamEngineTest,
                           public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(TrailingSeparators, OneTrailingSeparatorIsRemoved) {
  const SeparatorCase& c = GetParam();
  Open(MakeConfig(16000, 1, 200, 0), true, dir_.path() + c.suffix);
  Record(SpeechPcm(20, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  // With "//" one slash goes and one stays, so the reported path has two separators before the
  // file name. The backslash is removed on POSIX as well, where it could be part of a name.
  EXPECT_EQ(events_.chunks_[0].path, dir_.path() + c.kept + kSep + "chunk_0000.silk");
  // The file has to be in the temporary folder itself; a suffix kept by mistake could name another
  // folder.
  EXPECT_EQ(dir_.Files(), std::vector<std::string>{"chunk_0000.silk"});
}

INSTANTIATE_TEST_SUITE_P(Cases, TrailingSeparators,
                         ::testing::Values(SeparatorCase{"Slash", "/", ""},
                                           SeparatorCase{"Backslash", "\\", ""},
                                           SeparatorCase{"TwoSlashesKeepOne", "//", "/"}),
                         [](const ::testing::TestParamInfo<SeparatorCase>& info) {
                           return info.param.name;
                         });

TEST_F(StreamEngineTest, WithoutAChunkCallbackFilesAreKeptAndStopWritesNoPlaceholder) {
  Open(MakeConfig(16000, 1, 200, 0), false);
  // 400 ms ends on a boundary, where a recording with a callback would get a placeholder as chunk
  // 2. With nobody to notify, the two real chunks are the only files.
  Record(SpeechPcm(400, 16000, 1), 320);
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"chunk_0000.silk", "chunk_0001.silk"}));
  EXPECT_TRUE(log_.Matching("INFO Stop: 分片文件未打开").empty());
  EXPECT_EQ(log_.Matching("INFO Stop: 停止完成"),
            std::vector<std::string>{"INFO Stop: 停止完成, 共生成 2 个分片"});
}

// Every line of a short recording, in order, at its level.
TEST_F(StreamEngineTest, LogsEachStepOfARecording) {
  Open(MakeConfig(16000, 1, 200, 0));
  Record(SpeechPcm(210, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 2u);
  const std::string d = dir_.path();
  const std::string p0 = dir_.ChunkPath(0), p1 = dir_.ChunkPath(1);
  // Encoded sizes are taken from the events and not written out, so the expected lines do not
  // depend on the encoder's exact output.
  const std::string s0 = std::to_string(events_.chunks_[0].file_size);
  const std::string s1 = std::to_string(events_.chunks_[1].file_size);
  // Comparing the whole list fixes order, level and number of lines. The encoder lines appear
  // after chunk 0's open and not after chunk 1's, since one encoder serves the recording. The
  // interval of 6400 bytes is 200 ms at 32 bytes each, and 640 bytes are the 320 samples of a
  // frame.
  EXPECT_EQ(
      log_.Lines(),
      (std::vector<std::string>{
          "INFO Create: output_dir=" + d + ", sample_rate=16000, channel=1, chunk_interval=200ms",
          "INFO Create: 完成, sc=" + Ptr(sc_),
          "INFO Start: 开始启动, chunk_interval=200ms, wave_interval=0ms",
          "INFO Start: 分片已启用, interval=200ms, interval_bytes=6400",
          "INFO Start: 声纹跟随 chunk 间隔",
          "INFO Start: 启动完成",
          "DEBUG OpenChunkFile: 打开分片文件 chunk#0, 路径=" + p0,
          "DEBUG InitSilkEncoder: sample_rate=16000, bitrate=25000, complexity=2",
          "DEBUG InitSilkEncoder: 完成, enc_size=640, packetSize=320",
          "DEBUG CloseChunkFile: 关闭分片 chunk#0, chunk_pcm_bytes=6400, is_last=0",
          "INFO CloseChunkFile: 分片 chunk#0 完成, 时长=200ms, 区间=[0-200]ms, offset=0 bytes, "
          "file_size=" +
              s0 + " bytes, is_last=0, 文件=" + p0,
          "DEBUG OpenChunkFile: 打开分片文件 chunk#1, 路径=" + p1,
          "INFO Stop: 开始停止, total_pcm_bytes=6720",
          "INFO Stop: 关闭未完成的分片 chunk#1",
          "DEBUG CloseChunkFile: 关闭分片 chunk#1, chunk_pcm_bytes=320, is_last=1",
          "INFO CloseChunkFile: 分片 chunk#1 完成, 时长=10ms, 区间=[200-210]ms, offset=" + s0 +
              " bytes, file_size=" + s1 + " bytes, is_last=1, 文件=" + p1,
          "INFO Stop: 停止完成, 共生成 2 个分片",
      }));
}

// Stop closes no chunk here, so no close line is logged for the placeholder.
TEST_F(StreamEngineTest, LogsThePlaceholderOfAStopWithoutPcm) {
  Open(MakeConfig(16000, 1, 200, 0));
  Record({}, 320);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  const std::string p0 = dir_.ChunkPath(0);
  // The file's size is the header's ten bytes, two for the frame's length and the payload, so size
  // - 12 below is the payload's size in the silent frame line.
  const uint32_t size = events_.chunks_[0].file_size;
  std::vector<std::string> lines = log_.Lines();
  // Skips the two lines of Create and the four of Start, which the test above checks, and keeps
  // what Stop logged.
  std::vector<std::string> stop(lines.begin() + 6, lines.end());
  EXPECT_EQ(stop,
            (std::vector<std::string>{
                "INFO Stop: 开始停止, total_pcm_bytes=0",
                "INFO Stop: 分片文件未打开, 补发 is_last=1 通知 (构造静音分片文件)",
                "DEBUG WritePlaceholderFile: 写入静音帧, 编码大小=" + std::to_string(size - 12) +
                    " bytes",
                "INFO WritePlaceholderFile: 写入静音 silk 文件完成, 大小=" + std::to_string(size) +
                    " bytes, write_header=1, 路径=" + p0,
                "INFO Stop: 停止完成, 共生成 0 个分片",
            }));
}

}  // namespace
