// The chunk files' bytes, placeholders, an encoder that rejects the rate, and file faults.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "platform/x_platform.h"
#include "stream/stream_file.h"
#include "test/native/stream/stream_fixture.h"

namespace {

namespace fs = std::filesystem;

// The size test comes first because std::equal reads prefix.size() elements from bytes; a file
// shorter than the prefix, an empty one included, gives false.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Needs at least SilkHeader().size() bytes, ten here; with fewer the start iterator would lie past
// the end. Callers pass only files expected to carry the header: chunk 0, or a placeholder written
// when no header had been.
std::vector<uint8_t> WithoutHeader(const std::vector<uint8_t>& bytes) {
  return std::vector<uint8_t>(bytes.begin() + SilkHeader().size(), bytes.end());
}

// Rebuilds the suffix that the engine's file errors end with, for comparison with whole log lines.
// The wording comes from strerror at run time, so no platform's message text is fixed in the
// tests.
std::string ErrnoText(int err) {
  return "errno=" + std::to_string(err) + "(" + strerror(err) + ")";
}

struct BytesCase {
  const char* name;
  // Size of one pushed buffer. At 16 kHz mono, 16 bits a sample, 1 ms is 32 bytes and one 20 ms
  // frame is 640 bytes, so 320 bytes is half a frame.
  uint32_t buffer_bytes;
  uint32_t total_ms;
};

class ChunkBytes : public StreamEngineTest, public ::testing::WithParamInterface<BytesCase> {};

// The recording's files in index order form one SILK stream, identical to a direct encode.
TEST_P(ChunkBytes, ConcatenationIsTheDirectEncodeOfThePcm) {
  const BytesCase& c = GetParam();
  std::vector<uint8_t> pcm = SpeechPcm(c.total_ms, 16000, 1);
  Open(MakeConfig(16000, 1, 200, 0));
  Record(pcm, c.buffer_bytes);
  // Three chunks at least, so that the checks meet a file that is neither the first nor the last.
  ASSERT_GE(events_.chunks_.size(), 3u);

  // The bytes are spelled out instead of calling SilkHeader(), so a wrong helper could not hide a
  // wrong header.
  EXPECT_TRUE(StartsWith(ReadFile(events_.chunks_[0].path),
                         {0x02, 0x23, 0x21, 0x53, 0x49, 0x4C, 0x4B, 0x5F, 0x56, 0x33}));
  // Chunk 0 alone starts with the header, so it is stripped here and the loop below reads the
  // later files from their first byte.
  EXPECT_FALSE(FrameLengths(WithoutHeader(ReadFile(events_.chunks_[0].path))).empty());
  for (size_t i = 1; i < events_.chunks_.size(); ++i) {
    EXPECT_FALSE(FrameLengths(ReadFile(events_.chunks_[i].path)).empty()) << "chunk " << i;
  }
  std::vector<uint8_t> all = Concatenation();
  // Byte equality is stricter than decoding: the encoder's state and any PCM short of a frame have
  // to carry over from file to file. Restarting the encoder at a boundary would give a stream that
  // still decodes but differs here.
  EXPECT_EQ(all, ReferenceEncode(pcm, 16000, 25000, 2));
  long samples = static_cast<long>(pcm.size() / 2);
  // The sample count is rounded up to whole 320-sample frames because the tail is padded. For 1010
  // ms, 16160 samples are 50.5 frames, so 51 frames or 16320 samples come back.
  EXPECT_EQ(DecodeSampleCount(all, 16000), (samples + 319) / 320 * 320);
}

// With 200 ms chunks, 6400 bytes, the sizes cover half a frame, one and a half frames, a size that
// splits a 16-bit sample between two buffers, and a buffer larger than a whole chunk. The lengths
// are no multiple of 20 ms, so each case also pads its last frame.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkBytes,
                         ::testing::Values(BytesCase{"TenMsBuffers", 320, 1010},
                                           BytesCase{"ThirtyMsBuffers", 960, 1010},
                                           BytesCase{"OddSizedBuffers", 1001, 1013},
                                           BytesCase{"LargeBuffers", 10000, 1437}),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                           return info.param.name;
                         });

TEST_F(StreamEngineTest, ChunkHoldsWholeFramesAndTheLastIsPaddedWithSilence) {
  Open(MakeConfig(16000, 1, 200, 0));
  // 230 ms is 7360 bytes: chunk 0 takes 6400 bytes, ten frames, and the 960 left are one and a
  // half frames, so chunk 1 holds two with the second half filled up.
  std::vector<uint8_t> pcm = SpeechPcm(230, 16000, 1);
  Record(pcm, 320);
  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(FrameLengths(WithoutHeader(ReadFile(dir_.ChunkPath(0)))).size(), 10u);
  EXPECT_EQ(FrameLengths(ReadFile(dir_.ChunkPath(1))).size(), 2u);
  EXPECT_EQ(Concatenation(), ReferenceEncode(pcm, 16000, 25000, 2));
}

TEST_F(StreamEngineTest, PcmShortOfAFrameIsCarriedIntoTheNextChunkFile) {
  Open(MakeConfig(16000, 1, 200, 0));
  std::vector<uint8_t> pcm = SpeechPcm(320, 16000, 1);  // 10240 bytes, 16 frames
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  // This buffer alone passes the 6400-byte interval, so chunk 0 closes after it with 15 whole
  // frames, 9600 bytes. The other 400 bytes wait and join the next 240 to make the 640 bytes of
  // chunk 1's one frame.
  capture_.Push(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 10000));
  capture_.Push(std::vector<uint8_t>(pcm.begin() + 10000, pcm.end()));
  ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);

  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(FrameLengths(WithoutHeader(ReadFile(dir_.ChunkPath(0)))).size(), 15u);
  EXPECT_EQ(FrameLengths(ReadFile(dir_.ChunkPath(1))).size(), 1u);
  EXPECT_EQ(Concatenation(), ReferenceEncode(pcm, 16000, 25000, 2));
}

TEST_F(StreamEngineTest, PlaceholdersHoldOneSilentFrameAndAHeaderOnlyWhenNoneWasWritten) {
  Open(MakeConfig(16000, 1, 200, 0));
  Record({}, 320);
  // Read now, because the next recording starts again at chunk 0 and overwrites this file.
  std::vector<uint8_t> with_header = ReadFile(dir_.ChunkPath(0));
  // 200 ms ends exactly on a boundary: chunk 0 closes by itself and Stop has no open chunk, so it
  // adds a placeholder as chunk 1. With the first recording's placeholder that makes three events.
  Record(SpeechPcm(200, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 3u);
  std::vector<uint8_t> without_header = ReadFile(dir_.ChunkPath(1));

  ASSERT_TRUE(StartsWith(with_header, SilkHeader()));
  std::vector<int> frames = FrameLengths(without_header);
  ASSERT_EQ(frames.size(), 1u);
  // A frame is stored as a two-byte length and its payload, so this size leaves room for nothing
  // else in the file.
  EXPECT_EQ(without_header.size(), 2u + frames[0]);
  EXPECT_EQ(WithoutHeader(with_header), without_header);
  // 12 is the ten-byte header plus the frame's two-byte length. The placeholder after a real chunk
  // 0 has only the 2, since a second header in the middle would spoil the joined stream.
  EXPECT_EQ(events_.chunks_[0].file_size, 12u + frames[0]);
  EXPECT_EQ(events_.chunks_[2].file_size, 2u + frames[0]);
  EXPECT_EQ(DecodeSampleCount(with_header, 16000), 320);
}

// At a rate the encoder rejects, chunk 0 keeps its header, later files stay empty and the
// last one becomes a 16 kHz placeholder.
TEST_F(StreamEngineTest, RejectedSampleRateLeavesHeaderOnlyAndPlaceholder) {
  Open(MakeConfig(48000, 1, 200, 0));
  Record(SpeechPcm(700, 48000, 1), 960);

  // At 48 kHz 200 ms is 19200 bytes, so chunks close at 200, 400 and 600 ms and Stop closes the
  // last 100 ms. Chunks 1 and 2 are empty and go unreported, yet they use up their indexes, which
  // is why the second event has index 3.
  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(events_.chunks_[0].chunk_index, 0);
  EXPECT_EQ(events_.chunks_[0].file_size, 10u);
  EXPECT_EQ(events_.chunks_[1].chunk_index, 3);
  EXPECT_EQ(events_.chunks_[1].is_last, 1);
  // Offsets add up reported sizes only, so the two skipped chunks leave this at chunk 0's ten
  // bytes.
  EXPECT_EQ(events_.chunks_[1].offset, 10u);
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"chunk_0000.silk", "chunk_0003.silk"}));
  EXPECT_EQ(ReadFile(dir_.ChunkPath(0)), SilkHeader());
  std::vector<uint8_t> placeholder = ReadFile(dir_.ChunkPath(3));
  EXPECT_EQ(events_.chunks_[1].file_size, placeholder.size());
  EXPECT_EQ(FrameLengths(placeholder).size(), 1u);
  // The placeholder has no header of its own, so only the joined files decode: chunk 0's header
  // followed by one silent frame of 320 samples.
  EXPECT_EQ(DecodeSampleCount(Concatenation(), 16000), 320);
  EXPECT_EQ(log_.Matching("WARN"),
            (std::vector<std::string>{
                "WARN CloseChunkFile: 分片 chunk#1 文件大小为0, 跳过回调",
                "WARN CloseChunkFile: 分片 chunk#2 文件大小为0, 跳过回调",
                "WARN CloseChunkFile: 最后分片 chunk#3 文件为空, 写入静音数据兜底",
            }));
}

TEST_F(StreamEngineTest, SampleRateBelowOneFrameNeverOpensAChunk) {
  Open(MakeConfig(50, 1, 200, 0));
  // 400 bytes in buffers of 100 make four attempts, hence the four encoder lines expected below.
  // The attempts report nothing; the single event comes from Stop.
  Record(SilencePcm(400), 100);
  // Each buffer tries chunk 0 again; the file keeps its header only.
  EXPECT_EQ(log_.Matching("DEBUG InitSilkEncoder: sample_rate=50").size(), 4u);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(events_.chunks_[0].is_last, 1);
  EXPECT_EQ(ReadFile(dir_.ChunkPath(0)).size(), events_.chunks_[0].file_size);
}

TEST_F(StreamEngineTest, ComplexityOutsideTheEncodersRangeNeverReachesIt) {
  // The values next to the range on either side: 0 to 2 are the complexities SILK takes.
  for (int32_t complexity : {-1, 3}) {
    SCOPED_TRACE("complexity " + std::to_string(complexity));
    StreamCaptureConfig config = MakeConfig(8000, 1, 200, 0);
    config.complexity = complexity;
    Open(config);
    Record(SpeechPcm(100, 8000, 1), 160);
    // As for a rate below one frame: no chunk opens, and the stop reports a silent one.
    ASSERT_EQ(events_.chunks_.size(), 1u);
    EXPECT_EQ(events_.chunks_[0].is_last, 1);
    EXPECT_EQ(events_.chunks_[0].file_size, ReadFile(dir_.ChunkPath(0)).size());
    // The placeholder does not follow the recording's 8 kHz: read at 16 kHz its one frame gives
    // 320 samples, 20 ms.
    EXPECT_EQ(DecodeSampleCount(ReadFile(dir_.ChunkPath(0)), 16000), 320);
    // Each round needs its own engine and an empty event list; without the clear below, the second
    // round would count two events and look at the first round's chunk.
    StreamCapture_Destroy(sc_);
    sc_ = nullptr;
    events_.chunks_.clear();
  }
}

TEST_F(StreamEngineTest, UnwritableFolderLogsEveryBufferAndRecoversWhenItAppears) {
  std::string missing = dir_.path() + kSep + "missing";
  Open(MakeConfig(16000, 1, 200, 0), true, missing);
  ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
  // 50 ms in 10 ms buffers is five buffers. With no chunk open, each of them tries the open again
  // and logs its own error.
  capture_.PushInBuffers(SpeechPcm(50, 16000, 1), 320);
  std::string p0 = missing + kSep + "chunk_0000.silk";
  EXPECT_EQ(log_.Matching("ERROR"),
            std::vector<std::string>(
                5, "ERROR OpenChunkFile: 打开文件失败, 路径=" + p0 + ", " + ErrnoText(ENOENT)));

  fs::create_directory(missing);
  // PCM lost while the folder was missing still moves the recording's clock, so the chunk starts
  // at 50 ms. Its interval counts from its own start, which puts the end at 250 and not at 200.
  capture_.PushInBuffers(SpeechPcm(200, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(events_.chunks_[0].start_ms, 50u);
  EXPECT_EQ(events_.chunks_[0].end_ms, 250u);
  EXPECT_EQ(events_.chunks_[0].duration_ms, 200u);
  EXPECT_EQ(log_.Matching("ERROR").size(), 5u);
  ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
}

TEST_F(StreamEngineTest, StopInAnUnwritableFolderReportsAnEmptyLastChunk) {
  std::string missing = dir_.path() + kSep + "missing";
  Open(MakeConfig(16000, 1, 200, 0), true, missing);
  Record(SpeechPcm(30, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  // The event is sent although no file exists, so a listener waiting for is_last still learns of
  // the end. Size 0 marks the missing file, and both times are the 30 ms received.
  const ChunkRecord& last = events_.chunks_[0];
  EXPECT_EQ(last.is_last, 1);
  EXPECT_EQ(last.file_size, 0u);
  EXPECT_EQ(last.start_ms, 30u);
  EXPECT_EQ(last.end_ms, 30u);
  EXPECT_EQ(log_.Matching("ERROR WritePlaceholderFile"),
            std::vector<std::string>{"ERROR WritePlaceholderFile: 打开文件失败, 路径=" + missing +
                                     kSep + "chunk_0000.silk, " + ErrnoText(ENOENT)});
}

// A chunk path that does not fit the 1024-byte field is never opened under a cut name.
TEST_F(StreamEngineTest, ChunkPathTooLongIsAnOpenFailure) {
  // Pads the folder to 1010 bytes in components short enough for common file systems. A separator
  // and the 15 characters of chunk_0000.silk bring the path to 1026, more than the 1023 characters
  // and terminator that fit the field.
  std::string deep = dir_.path();
  while (deep.size() < 1010) deep += kSep + std::string(60, 'd');
  deep.resize(1010);
  std::error_code ec;
  // The error_code overload does not throw, so a platform with a lower path limit skips the test
  // instead of failing it.
  fs::create_directories(deep, ec);
  if (ec || !fs::is_directory(deep, ec)) {
    GTEST_SKIP() << "this file system does not take a folder that deep";
  }

  Open(MakeConfig(16000, 1, 200, 0), true, deep);
  Record(SpeechPcm(30, 16000, 1), 320);
  std::vector<std::string> errors = log_.Matching("ERROR");
  // Three buffers fail to open a chunk, then Stop fails to open the placeholder.
  ASSERT_EQ(errors.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    // rfind with position 0 matches only at the start. Comparing just the start and the errno at
    // the end leaves open how the overlong path itself is printed.
    EXPECT_EQ(errors[i].rfind("ERROR OpenChunkFile: 打开文件失败, 路径=" + deep, 0), 0u);
    EXPECT_EQ(errors[i].substr(errors[i].size() - ErrnoText(ENAMETOOLONG).size()),
              ErrnoText(ENAMETOOLONG));
  }
  EXPECT_EQ(errors[3].rfind("ERROR WritePlaceholderFile: 打开文件失败, 路径=" + deep, 0), 0u);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(events_.chunks_[0].path, "");
  EXPECT_EQ(events_.chunks_[0].file_size, 0u);
  EXPECT_EQ(events_.chunks_[0].is_last, 1);
  // The name a truncating copy would have used: 1023 of the 1026 characters, ending in
  // "chunk_0000.s". A file there would mean that data went to a path nobody was told of.
  std::string cut = (deep + kSep + "chunk_0000.silk").substr(0, 1023);
  EXPECT_FALSE(fs::exists(cut, ec));
}

TEST_F(StreamEngineTest, FolderNameThatIsNotUtf8CannotBeOpened) {
  // The byte 0xFF cannot occur in valid UTF-8.
  std::string invalid = dir_.path() + kSep + "bad\xFF";
#if !defined(_WIN32)
  fs::create_directory(invalid);  // POSIX would take the name; the engine must not
#endif
  // No chunk callback is set, so Stop writes no placeholder and the only failures are the three
  // buffers' opens.
  Open(MakeConfig(16000, 1, 200, 0), false, invalid);
  Record(SpeechPcm(30, 16000, 1), 320);
  EXPECT_EQ(log_.Matching("ERROR OpenChunkFile: 打开文件失败").size(), 3u);
  EXPECT_EQ(
      dir_.Files(), std::vector<std::string> {
#if !defined(_WIN32)
        "bad\xFF"
#endif
      });
#if !defined(_WIN32)
  EXPECT_TRUE(fs::is_empty(invalid));
#endif
}

// Writes numbered from 1 fail (write nothing, ENOSPC) when they fall in [first, last].
std::atomic<int> g_write_number{0};
// The initial range, 0 to -1, is empty, so no write fails until a test sets one. The state is
// global because the hook is a plain function pointer with nowhere to carry it.
std::atomic<int> g_fail_first{0};
std::atomic<int> g_fail_last{-1};

// Counts before it tests, so the first write after a reset is number 1. A failing write touches
// nothing on disk and sets errno, which the engine's error line quotes; other writes go through
// unchanged.
size_t FailingWrite(int fd, const void* data, size_t size) {
  int n = ++g_write_number;
  if (n >= g_fail_first && n <= g_fail_last) {
    errno = ENOSPC;
    return 0;
  }
  return XFileWrite(fd, data, size);
}

class WriteFaults : public StreamEngineTest {
 protected:
  void SetUp() override { StreamFileSetWriteHook(&FailingWrite); }
  // The hook applies to the whole process, so it has to come off before another test runs. The
  // base teardown goes first, which leaves the hook in place for anything the engine still writes
  // there.
  void TearDown() override {
    StreamEngineTest::TearDown();
    StreamFileSetWriteHook(nullptr);
  }
  // Resets the count, so first and last are relative to the next write. FailWrites(0, -1) only
  // counts; FailWrites(2, 2) fails the second write and lets the third through.
  void FailWrites(int first, int last) {
    g_write_number = 0;
    g_fail_first = first;
    g_fail_last = last;
  }
};

// A chunk file is written with one write when it closes.
TEST_F(WriteFaults, EachChunkFileIsWrittenWithOneWrite) {
  FailWrites(0, -1);
  Open(MakeConfig(16000, 1, 200, 0));
  Record(SpeechPcm(1000, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 6u);  // five chunks and the placeholder
  EXPECT_EQ(g_write_number.load(), 6);
  EXPECT_EQ(log_.Matching("ERROR"), std::vector<std::string>{});
}

TEST_F(WriteFaults, FailingTailFrameWriteIsLogged) {
  Open(MakeConfig(16000, 1, 200, 0));
  // Write 1 is chunk 0; write 2, chunk 1 with its tail frame, fails.
  FailWrites(2, 2);
  // 210 ms fills chunk 0 and leaves 10 ms, half a frame, for chunk 1. That frame is completed and
  // written as the file closes.
  Record(SpeechPcm(210, 16000, 1), 320);
  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(log_.Matching("ERROR"),
            std::vector<std::string>{"ERROR CloseChunkFile: fwrite 刷新尾帧失败, chunk#1, 路径=" +
                                     dir_.ChunkPath(1) + ", " + ErrnoText(ENOSPC)});
  // Its file ended up empty, so it was replaced by a placeholder.
  EXPECT_EQ(events_.chunks_[1].is_last, 1);
  // The placeholder goes to the same path as write 3, outside the failing range, so the file ends
  // with one silent frame and not the lost speech.
  EXPECT_EQ(FrameLengths(ReadFile(dir_.ChunkPath(1))).size(), 1u);
}

// A disk with room for a given number of bytes: a write beyond it is short, then ENOSPC.
class FullDisk : public StreamEngineTest {
 protected:
  // -1 lifts the limit, which would otherwise stay in force for later tests.
  void TearDown() override {
    StreamEngineTest::TearDown();
    StreamFileLimitRoom(-1);
  }
};

// Every chunk reports the bytes that are on the disk: a file that the full disk cut inside a
// frame is cut back to its last whole frame, and the failure is logged once per recording.
TEST_F(FullDisk, ChunksReportWhatReachedTheDiskInWholeFramesAndTheFailureIsLogged) {
  // 100 bytes hold the header and a few frames, far less than a 200 ms chunk at 25000 bit/s, about
  // 625 bytes. Chunk 0 is cut short, and chunks 1 and 2 find no room.
  StreamFileLimitRoom(100);
  Open(MakeConfig(16000, 1, 200, 0));
  Record(SpeechPcm(450, 16000, 1), 320);

  const std::string p0 = dir_.ChunkPath(0), p2 = dir_.ChunkPath(2);
  // Chunk 1's failed write adds no line, as chunk 0's was already logged. The placeholder for
  // chunk 2 reports its failure separately.
  EXPECT_EQ(log_.Matching("ERROR"),
            (std::vector<std::string>{
                "ERROR CloseChunkFile: fwrite 刷新尾帧失败, chunk#0, 路径=" + p0 + ", " +
                    ErrnoText(ENOSPC),
                "ERROR WritePlaceholderFile: 写入失败, 路径=" + p2 + ", " + ErrnoText(ENOSPC),
            }));
  ASSERT_EQ(events_.chunks_.size(), 2u);
  EXPECT_EQ(events_.chunks_[0].chunk_index, 0);
  const std::vector<uint8_t> file0 = ReadFile(p0);
  EXPECT_EQ(events_.chunks_[0].file_size, file0.size());
  EXPECT_LT(file0.size(), 100u);
  EXPECT_FALSE(FrameLengths(WithoutHeader(file0)).empty());
  EXPECT_EQ(log_.Matching("WARN CloseChunkFile: 截断"),
            std::vector<std::string>{"WARN CloseChunkFile: 截断不完整的尾帧, 路径=" + p0 +
                                     ", 100 -> " + std::to_string(file0.size()) + " bytes"});
  // Chunk 1 reached the disk empty: deleted, not reported.
  EXPECT_EQ(events_.chunks_[1].chunk_index, 2);
  // The next offset starts from the cut-back size, so it matches the files a reader would join and
  // not the bytes the encoder produced.
  EXPECT_EQ(events_.chunks_[1].offset, file0.size());
  EXPECT_EQ(events_.chunks_[1].file_size, 0u);
  EXPECT_EQ(events_.chunks_[1].is_last, 1);
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"chunk_0000.silk", "chunk_0002.silk"}));
  EXPECT_EQ(ReadFile(p2).size(), 0u);
}

// A chunk longer than the file's buffer is written in parts as it grows: the part the disk
// refuses is logged at once, the file takes nothing after it, and what reached the disk is cut
// back to whole frames and reported. A new recording logs its own first failure.
TEST_F(FullDisk, WriteFailingInsideALongChunkIsLoggedAtOnceAndTheDiskSizeReported) {
  StreamFileLimitRoom(1000);
  StreamCaptureConfig config = MakeConfig(16000, 1, 0, 0);  // one chunk for the recording
  // The high bitrate makes the chunk outgrow the file's buffer: 11 s at 100000 bit/s is nominally
  // 137500 bytes, about twice 64 KiB. At the default 25000 it would stay below that and be written
  // only at the close.
  config.bitrate = 100000;
  Open(config);
  Record(SpeechPcm(11000, 16000, 1), 3200);

  const std::string p0 = dir_.ChunkPath(0);
  EXPECT_EQ(log_.Matching("ERROR"),
            std::vector<std::string>{"ERROR EncodeSilkData: fwrite 写入失败, chunk#0, 路径=" + p0 +
                                     ", " + ErrnoText(ENOSPC)});
  ASSERT_EQ(events_.chunks_.size(), 1u);
  const std::vector<uint8_t> file0 = ReadFile(p0);
  EXPECT_EQ(events_.chunks_[0].file_size, file0.size());
  EXPECT_LE(file0.size(), 1000u);
  EXPECT_TRUE(StartsWith(file0, SilkHeader()));
  const std::vector<int> frames = FrameLengths(WithoutHeader(file0));
  ASSERT_FALSE(frames.empty());
  // Header, two length bytes per frame and the payloads add up to the exact file size, so no part
  // of a frame is left at the end.
  EXPECT_EQ(SilkHeader().size() + frames.size() * 2 +
                static_cast<size_t>(std::accumulate(frames.begin(), frames.end(), 0)),
            file0.size());
  // The chunk held more than the buffer before the first write.
  const std::vector<std::string> mismatch = log_.Matching("DEBUG CloseChunkFile: chunk#0");
  ASSERT_EQ(mismatch.size(), 1u);
  // Takes the number that follows the marker in the log line; stoul stops at the first character
  // that is no digit. This is the engine's own count, which goes beyond what the disk took.
  const size_t counted =
      std::stoul(mismatch[0].substr(mismatch[0].find("与内存计数(") + strlen("与内存计数(")));
  EXPECT_GT(counted, 64u * 1024);

  // The disk is still full. With interval 0 this short chunk is written only by Stop, where both
  // the tail write and the placeholder that replaces the empty file fail, adding two errors to the
  // first.
  Record(SpeechPcm(100, 16000, 1), 320);
  EXPECT_EQ(log_.Matching("ERROR").size(), 3u);  // the tail write and the placeholder's
  EXPECT_EQ(log_.Matching("ERROR")[1], "ERROR CloseChunkFile: fwrite 刷新尾帧失败, chunk#0, 路径=" +
                                           p0 + ", " + ErrnoText(ENOSPC));
}

TEST_F(FullDisk, PlaceholderThatCannotBeWrittenIsReportedEmpty) {
  // With no room at all the file can still be created, so this reaches the write failure and not
  // the open failure of a missing folder.
  StreamFileLimitRoom(0);
  Open(MakeConfig(16000, 1, 200, 0));
  Record({}, 320);

  const std::string p0 = dir_.ChunkPath(0);
  ASSERT_EQ(events_.chunks_.size(), 1u);
  EXPECT_EQ(events_.chunks_[0].file_size, 0u);
  EXPECT_EQ(events_.chunks_[0].is_last, 1);
  EXPECT_EQ(ReadFile(p0).size(), 0u);
  EXPECT_EQ(log_.Matching("ERROR"),
            std::vector<std::string>{"ERROR WritePlaceholderFile: 写入失败, 路径=" + p0 + ", " +
                                     ErrnoText(ENOSPC)});
  EXPECT_EQ(log_.Matching("WARN WritePlaceholderFile"),
            std::vector<std::string>{"WARN WritePlaceholderFile: 无编码数据, 路径=" + p0});
  // The completion line comes even after the failed write, so its size, 0 here, is what tells the
  // two outcomes apart.
  EXPECT_EQ(log_.Matching("INFO WritePlaceholderFile"),
            std::vector<std::string>{"INFO WritePlaceholderFile: 写入静音 silk 文件完成, 大小=0 "
                                     "bytes, write_header=1, 路径=" +
                                     p0});
}

}  // namespace
