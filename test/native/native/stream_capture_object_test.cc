// The stream capture object against the test engine: its Start sequence, the inputs it
// refuses, the ends of a recording and the events that reach its listeners.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test/native/native/stream_capture_fixture.h"

namespace voice {
namespace {

using engine_test::LogCapture;

// The engine calls of one successful Start with no whole-recording file.
const std::vector<std::string> kStartCalls = {
    "Capture#1.Init(1)",
    "Capture#1.SetOutputFormat(16000, 1)",
    "Capture#1.AttachCallBack(receiver)",
    "Capture#1.Start()",
};

// Each row breaks Start at one step and expects the journal to end there: the failing engine call
// is the last one listed, and nothing after it is attempted. Refusals the object makes itself,
// such as a NUL in the path or an unsupported file type, add no engine call of their own. The rows
// together therefore pin the order of the steps: capture Init, output format, output file, bind,
// capture start.
TEST_F(StreamCaptureObjectTest, StartFailuresStopAtTheirStepWithTheirLine) {
  struct Case {
    const char* name;
    const char* fail_op;  // engine operation made to fail with E_FAIL, or null
    bool init;
    std::string file_path;
    int32_t file_type;
    std::vector<std::string> calls;
    // Compared as a prefix of the logged line, because the row without Init expects text to follow
    // "capture_=" that the test does not pin.
    std::string error;
  };
  const std::string wav = dir_.path() + "/whole.wav";
  const std::vector<Case> cases = {
      {"before Init", nullptr, false, "", 0, {}, "Start: capture_="},
      {"capture Init",
       "Capture.Init",
       true,
       "",
       0,
       {"Capture#1.Init(1)"},
       "Start: AudioCapture Init 失败, hr=0x80004005 (E_FAIL), isInput=1"},
      {"output format",
       "Capture.SetOutputFormat",
       true,
       "",
       0,
       {"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)"},
       "Start: SetOutputFormat 失败, hr=0x80004005 (E_FAIL), sample_rate=16000, channel=1"},
      {"output file",
       "Capture.SetOutPutFile",
       true,
       wav,
       1,
       {"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)",
        "Capture#1.SetOutPutFile(\"" + wav + "\", 2)"},
       "Start: SetOutPutFile 失败, hr=0x80004005 (E_FAIL), filePath=" + wav + ", fileType=1"},
      {"unsupported file type",
       nullptr,
       true,
       wav,
       2,
       {"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)"},
       "Start: 不支持的 fileType=2, 仅支持 0(wav) 和 1(silk)"},
      {"bind",
       "Capture.AttachCallBack",
       true,
       "",
       0,
       {"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)",
        "Capture#1.AttachCallBack(receiver)"},
       "Start: StreamCapture_Bindcapture 失败, hr=0x80004005 (E_FAIL)"},
      {"capture start", "Capture.Start", true, "", 0, kStartCalls,
       "Start: 采集启动失败, hr=0x80004005 (E_FAIL)"},
      {"NUL in the file path",
       nullptr,
       true,
       std::string("a\0b.wav", 7),
       0,
       {},
       "Start: filePath 无效, 路径含 NUL 字符, filePath=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the failure set by the row before and restarts object numbering, so that each row's
    // new capture object is Capture#1 again.
    reset_();
    Create();
    if (c.init) {
      ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
    }
    // Set after Init, so that the failure is met by Start and not by the preparation. The journal
    // is then cleared to hold Start's calls alone.
    if (c.fail_op) set_result_(c.fail_op, static_cast<int32_t>(E_FAIL));
    clear_journal_();
    LogCapture log;

    EXPECT_FALSE(capture_->Start(1, c.file_path, c.file_type));

    EXPECT_EQ(Calls(), c.calls);
    const auto errors = Lines(log, "ERROR");
    // An assertion rather than an expectation, since errors[0] below needs a line to exist; a
    // second error line for one failure is also refused.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error);
    // Destroying the object and running what it posted comes before the check, so an event queued
    // by the failed Start would show up in the recorder, which all rows share.
    capture_.reset();
    dispatcher_->RunAll();
    EXPECT_TRUE(recorder_->order.empty());
  }
}

// Type 7 would be refused with a path, as type 2 is in the table above, but with an empty path the
// type is not judged. The journal is not cleared after Init, so the match also shows that Init
// adds no engine call to it.
TEST_F(StreamCaptureObjectTest, AnyFileTypeIsAcceptedWithoutAFilePath) {
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  EXPECT_TRUE(capture_->Start(1, "", 7));
  EXPECT_EQ(Calls(), kStartCalls);
}

// Failing the engine's Init ends Start at the call under test, leaving one journal line to
// compare. The flag 0 must appear both in that call and in the error line.
TEST_F(StreamCaptureObjectTest, TheInputFlagReachesTheCaptureObjectsInit) {
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  set_result_("Capture.Init", static_cast<int32_t>(E_FAIL));
  clear_journal_();
  LogCapture log;
  EXPECT_FALSE(capture_->Start(0, "", 0));
  EXPECT_EQ(Calls(), std::vector<std::string>{"Capture#1.Init(0)"});
  EXPECT_EQ(
      Lines(log, "ERROR"),
      std::vector<std::string>{"Start: AudioCapture Init 失败, hr=0x80004005 (E_FAIL), isInput=0"});
}

// The engine's file type is one more than the caller's: 0 here arrives as 1, and 1 in the failure
// table arrives as 2. The file is set after the output format and before the callback is attached,
// so it is in place when capture starts.
TEST_F(StreamCaptureObjectTest, AStartWithAWholeRecordingFileSetsItBeforeBindingAndSaysItStarted) {
  const std::string wav = dir_.path() + "/whole.wav";
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  clear_journal_();
  LogCapture log;
  EXPECT_TRUE(capture_->Start(1, wav, 0));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)",
                                      "Capture#1.SetOutPutFile(\"" + wav + "\", 1)",
                                      "Capture#1.AttachCallBack(receiver)", "Capture#1.Start()"}));
  EXPECT_TRUE(Lines(log, "ERROR").empty());
  EXPECT_EQ(Lines(log, "INFO").back(), "Start: 采集已启动");
}

// 500 ms at the default interval gives two chunks of 200 ms while recording, and Stop turns the
// remaining 100 ms into the last one.
TEST_F(StreamCaptureObjectTest, ARecordingReportsEachChunkThenItsWaveAndTheLastAfterStop) {
  CreateRecording();
  PushSpeech(500);
  ASSERT_EQ(recorder_->order, (std::vector<std::string>{"chunk#0", "wave#0", "chunk#1", "wave#1"}));

  // The recording itself keeps one hold on the event loop, even with no task waiting.
  EXPECT_EQ(dispatcher_->Holds(), 1);
  capture_->Stop();
  // Nothing arrives inside Stop: the last chunk waits for the JavaScript thread, and the event
  // loop is held until it and its wave are delivered.
  EXPECT_EQ(recorder_->chunks.size(), 2u);
  EXPECT_EQ(dispatcher_->Holds(), 1);
  // Three tasks run for two events, the last chunk and its wave, and the hold is gone by the end
  // of the same run.
  EXPECT_EQ(dispatcher_->RunAll(), 3u);
  EXPECT_EQ(dispatcher_->Holds(), 0);

  const auto& chunks = recorder_->chunks;
  ASSERT_EQ(chunks.size(), 3u);
  // A chunk's offset is the total size of the files before it: chunk 0 starts at 0, chunk 1 at the
  // size of chunk 0, and so on.
  int32_t offset = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const Chunk& c = chunks[k];
    EXPECT_EQ(c.path, dir_.ChunkPath(k));
    EXPECT_EQ(c.index, k);
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.file_size, static_cast<int32_t>(ReadFile(c.path).size()));
    // For k = 2 the duration is 100, the start 200 * 2 = 400 and the end 500; full chunks end
    // where the next one starts.
    EXPECT_EQ(c.duration_ms, k < 2 ? 200 : 100);
    EXPECT_EQ(c.start_ms, 200 * k);
    EXPECT_EQ(c.end_ms, k < 2 ? 200 * (k + 1) : 500);
    EXPECT_EQ(c.is_last, k == 2 ? 1 : 0);
    offset += c.file_size;
  }
  ASSERT_EQ(recorder_->waves.size(), 3u);
  // One wave value covers 10 ms, so 200 ms give 20 values and the last 100 ms give 10.
  EXPECT_EQ(recorder_->waves[0].size(), 20u);
  EXPECT_EQ(recorder_->waves[2].size(), 10u);
  EXPECT_EQ(Calls().back(), "Capture#1.Stop()");
}

// The refused calls are made during a recording, because an accepted Init would end it. Two rows
// depend on the order or form of the checks: the 1002-byte path names no existing folder, yet the
// length is what gets reported, and the path with a NUL would pass as the existing folder if it
// were cut at the NUL. The logged path does end there.
TEST_F(StreamCaptureObjectTest, InitRefusesWhatTheChunkEngineCannotTakeAndKeepsTheEngine) {
  const std::string file = dir_.path() + "/plain.txt";
  std::ofstream(file) << "x";
  struct Case {
    std::string dir;
    int32_t rate, channel;
    std::string error;
  } cases[] = {
      {"", 16000, 1, "Init: outputDir 无效, 路径为空"},
      {dir_.path() + "/missing", 16000, 1,
       "Init: outputDir 无效, 不是已存在的目录, outputDir=" + dir_.path() + "/missing"},
      {file, 16000, 1, "Init: outputDir 无效, 不是已存在的目录, outputDir=" + file},
      {dir_.path() + std::string("\0x", 2), 16000, 1,
       "Init: outputDir 无效, 路径含 NUL 字符, outputDir=" + dir_.path()},
      {dir_.path(), 44100, 1,
       "Init: 不支持的 sampleRate=44100, 仅支持 8000, 12000, 16000 和 24000"},
      {dir_.path(), 0, 1, "Init: 不支持的 sampleRate=0, 仅支持 8000, 12000, 16000 和 24000"},
      {dir_.path(), 16000, 2, "Init: 不支持的 channel=2, 仅支持 1"},
      {dir_.path(), 16000, 0, "Init: 不支持的 channel=0, 仅支持 1"},
      {dir_.path() + std::string(1002 - dir_.path().size(), 'd'), 16000, 1,
       "Init: outputDir 无效, 路径长 1002 字节, 分片文件路径只容得下 1001 字节的目录, outputDir=" +
           dir_.path() + std::string(1002 - dir_.path().size(), 'd')},
  };
  CreateRecording();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LogCapture log;
    EXPECT_FALSE(capture_->Init(c.dir, c.rate, c.channel));
    EXPECT_EQ(Lines(log, "ERROR"), std::vector<std::string>{c.error});
  }
  // The recording went on untouched and still reports into its folder.
  PushSpeech(200);
  // 200 ms fill chunk 0 exactly, yet Stop still writes and reports a last chunk, number 1, with no
  // audio left for it.
  capture_->Stop();
  dispatcher_->RunAll();
  ASSERT_EQ(recorder_->chunks.size(), 2u);
  EXPECT_EQ(recorder_->chunks[1].is_last, 1);
  EXPECT_EQ(dir_.Files(),
            (std::vector<std::string>{"chunk_0000.silk", "chunk_0001.silk", "plain.txt"}));
}

TEST_F(StreamCaptureObjectTest, AFreshObjectWhoseInitIsRefusedStillHasNoChunkEngineToStart) {
  Create();
  EXPECT_FALSE(capture_->Init(dir_.path(), 48000, 1));
  // The refusal of 48000 was logged before the capture below begins, so the single error expected
  // is the one from Start.
  clear_journal_();
  LogCapture log;
  EXPECT_FALSE(capture_->Start(1, "", 0));
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(Lines(log, "ERROR").size(), 1u);
  // 16 is the length of "Start: capture_=".
  EXPECT_EQ(Lines(log, "ERROR")[0].substr(0, 16), "Start: capture_=");
  EXPECT_TRUE(dir_.Files().empty());
}

// A folder of exactly `bytes` bytes below `base`, made of components short enough for any
// file system.
std::string NestedFolder(const std::string& base, size_t bytes) {
  // The size must exceed the base by at least two bytes, a separator and one character. The
  // subtractions are unsigned, so a size below the base would wrap round to a huge number and keep
  // the loop going.
  std::string dir = base;
  while (bytes - dir.size() > 201) dir += kSep + std::string(100, 'n');
  // Fills the rest exactly, less one byte for the separator. With 202 bytes to go the loop adds
  // 101 and leaves 101, so this component has 100 characters; with 201 to go the loop does nothing
  // and it has 200, the longest possible.
  dir += kSep + std::string(bytes - dir.size() - 1, 'n');
  std::filesystem::create_directories(dir);
  return dir;
}

TEST_F(StreamCaptureObjectTest, AFolderIsTakenExactlyWhileItsWidestChunkPathFits) {
#if defined(_WIN32)
  GTEST_SKIP() << "folders this long take the extended-length form on Windows";
#endif
  // The widest chunk path, with chunk number INT32_MAX, fills the 1023 bytes of the path field.
  constexpr size_t kLongest = 1023 - std::char_traits<char>::length("/chunk_2147483647.silk");
  struct Case {
    // Length without the trailing separator. The widest file name with its separator takes 22
    // bytes, so kLongest is 1023 - 22 = 1001 and the rows try 1000, 1001 and 1002.
    size_t bytes;
    bool separator;  // one trailing separator, which does not count
    bool taken;
  } cases[] = {
      {kLongest - 1, false, true},  {kLongest, false, true},     {kLongest, true, true},
      {kLongest + 1, false, false}, {kLongest + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.separator ? " with a separator" : ""));
    // Rows of equal length share one folder, which works because creating a folder that already
    // exists is no error.
    const std::string dir = NestedFolder(dir_.path() + kSep + std::to_string(c.bytes), c.bytes);
    Create();
    LogCapture log;
    EXPECT_EQ(capture_->Init(dir + (c.separator ? std::string(1, kSep) : ""), 16000, 1), c.taken);
    const auto errors = Lines(log, "ERROR");
    if (!c.taken) {
      // The reported length leaves the trailing separator out while the printed path keeps it: the
      // last row says 1002 bytes for a path of 1003.
      EXPECT_EQ(errors,
                std::vector<std::string>{"Init: outputDir 无效, 路径长 " + std::to_string(c.bytes) +
                                         " 字节, 分片文件路径只容得下 1001 字节的目录, outputDir=" +
                                         dir + (c.separator ? std::string(1, kSep) : "")});
      continue;
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(capture_->Start(1, "", 0));
    // 100 ms is less than a chunk, so chunk 0 is written by Stop. An accepted folder must also
    // take a real file, not just pass Init.
    PushSpeech(100);
    capture_->Stop();
    dispatcher_->RunAll();
    EXPECT_TRUE(Lines(log, "ERROR").empty());
    EXPECT_GT(ReadFile(dir + kSep + "chunk_0000.silk").size(), 10u);
  }
}

// Repeated Init on one object is allowed, and each call may change the rate.
TEST_F(StreamCaptureObjectTest, EveryRateTheEncoderTakesAndATrailingSeparatorAreAccepted) {
  Create();
  for (int32_t rate : {8000, 12000, 16000, 24000}) {
    EXPECT_TRUE(capture_->Init(dir_.path(), rate, 1)) << rate;
  }
  EXPECT_TRUE(capture_->Init(dir_.path() + kSep, 16000, 1));
}

// The engine keeps an output file across recordings, so without the clearing call the second
// recording would go to the first one's file. The third Start shows that the clearing is
// remembered and not repeated.
TEST_F(StreamCaptureObjectTest, AStartWithoutFileClearsTheFileOfTheStartBefore) {
  const std::string wav = dir_.path() + "/whole.wav";
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  ASSERT_TRUE(capture_->Start(1, wav, 0));
  capture_->Stop();
  ASSERT_TRUE(capture_->Start(1, "", 0));
  capture_->Stop();
  ASSERT_TRUE(capture_->Start(1, "", 0));

  auto calls = Calls();
  // Drops every journal line that does not mention SetOutPutFile, since the other calls recur with
  // each Start.
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const std::string& l) {
                               return l.find("SetOutPutFile") == std::string::npos;
                             }),
              calls.end());
  // Set once, cleared once with an empty path, then left alone.
  EXPECT_EQ(calls, (std::vector<std::string>{"Capture#1.SetOutPutFile(\"" + wav + "\", 1)",
                                             "Capture#1.SetOutPutFile(\"\", 1)"}));
}

TEST_F(StreamCaptureObjectTest, AFailedClearOfTheEarlierFileFailsTheStart) {
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  ASSERT_TRUE(capture_->Start(1, dir_.path() + "/a.silk", 1));
  capture_->Stop();
  // Set after the first Start, which needs SetOutPutFile to succeed. The next one has no path but
  // must still call it to clear the old file, and going on after a failure would record into that
  // file.
  set_result_("Capture.SetOutPutFile", static_cast<int32_t>(E_FAIL));
  LogCapture log;
  EXPECT_FALSE(capture_->Start(1, "", 1));
  EXPECT_EQ(Lines(log, "ERROR"),
            std::vector<std::string>{
                "Start: SetOutPutFile 失败, hr=0x80004005 (E_FAIL), filePath=, fileType=1"});
}

TEST_F(StreamCaptureObjectTest, ACaptureThatDoesNotStartLeavesNothingToReportAndARetryWorks) {
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  // The chunk engine is started before the capture object, as the test of a second Start shows, so
  // a failure here comes when a recording is already open and has to be undone without a file or
  // an event.
  set_result_("Capture.Start", static_cast<int32_t>(E_FAIL));
  EXPECT_FALSE(capture_->Start(1, "", 0));
  capture_->Stop();
  dispatcher_->RunAll();
  EXPECT_TRUE(recorder_->order.empty());
  EXPECT_TRUE(dir_.Files().empty());

  clear_result_("Capture.Start");
  ASSERT_TRUE(capture_->Start(1, "", 0));
  PushSpeech(200);
  capture_->Stop();
  dispatcher_->RunAll();
  // Numbering starts at 0, so the failed attempt used up no chunk. The last chunk has no wave
  // because the 200 ms went entirely into chunk 0.
  EXPECT_EQ(recorder_->order, (std::vector<std::string>{"chunk#0", "wave#0", "chunk#1"}));
}

TEST_F(StreamCaptureObjectTest, StartTwiceFailsAtTheChunkEngineWhileTheFirstRecordingGoesOn) {
  CreateRecording();
  PushSpeech(100);
  clear_journal_();
  LogCapture log;
  EXPECT_FALSE(capture_->Start(1, "", 0));
  // The second Start repeats the set-up calls on the running capture object, then the chunk engine
  // refuses, so the capture object's own Start is not reached.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"Capture#1.Init(1)", "Capture#1.SetOutputFormat(16000, 1)",
                                      "Capture#1.AttachCallBack(receiver)"}));
  EXPECT_EQ(Lines(log, "ERROR"),
            std::vector<std::string>{"Start: StreamCapture_Start 失败, hr=0x80004005 (E_FAIL)"});
  // 100 ms from before the refused Start and 100 ms from after it make one 200 ms chunk, which
  // shows that the audio already buffered was kept.
  PushSpeech(100, 2);
  EXPECT_EQ(recorder_->order, (std::vector<std::string>{"chunk#0", "wave#0"}));
  EXPECT_EQ(recorder_->chunks[0].duration_ms, 200);
}

// Each way of ending the chunk engine's recording other than Stop, with the last chunk it
// reports (Reset reports it too, through the engine's own stop).
TEST_F(StreamCaptureObjectTest, ResetInitAndTheIntervalSettersAlsoStopTheCaptureObject) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; the folder that Init needs is
    // passed as an argument.
    void (*end)(voice::IAudioAddonStreamCapture*, const std::string&);
    const char* detach;  // the engine's detach before the stop, when it is destroyed
  } cases[] = {
      {"Reset", [](voice::IAudioAddonStreamCapture* c, const std::string&) { c->Reset(); },
       nullptr},
      {"Init",
       [](voice::IAudioAddonStreamCapture* c, const std::string& d) { c->Init(d, 16000, 1); },
       "Capture#1.SetCallBack(null)"},
      {"SetChunkInterval",
       [](voice::IAudioAddonStreamCapture* c, const std::string&) { c->SetChunkInterval(300); },
       "Capture#1.SetCallBack(null)"},
      {"SetWaveInterval",
       [](voice::IAudioAddonStreamCapture* c, const std::string&) { c->SetWaveInterval(50); },
       "Capture#1.SetCallBack(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    // A new recorder per row, so that the chunk count below covers one recording.
    recorder_ = std::make_shared<Recorder>();
    CreateRecording();
    PushSpeech(100);
    clear_journal_();

    c.end(capture_.get(), dir_.path());
    std::vector<std::string> expected;
    // Replacing the engine detaches the callback before stopping, so that no buffer arrives at an
    // engine being destroyed. Reset keeps its engine and the callback stays attached.
    if (c.detach) expected.push_back(c.detach);
    expected.push_back("Capture#1.Stop()");
    EXPECT_EQ(Calls(), expected);
    // As after Stop, the event loop stays held until the last chunk has been delivered.
    EXPECT_EQ(dispatcher_->Holds(), 1);
    dispatcher_->RunAll();
    EXPECT_EQ(dispatcher_->Holds(), 0);
    ASSERT_EQ(recorder_->chunks.size(), 1u);
    EXPECT_EQ(recorder_->chunks[0].is_last, 1);

    // Stopped, so the next recording starts afresh from chunk 0.
    clear_journal_();
    ASSERT_TRUE(capture_->Start(1, "", 0));
    EXPECT_EQ(Calls(), kStartCalls);
    // 300 ms suits both intervals in the table: at 200 ms it gives chunk 0 with 100 ms pending, at
    // 300 ms exactly chunk 0. Either way the latest chunk is number 0 and not the last.
    PushSpeech(300);
    EXPECT_EQ(recorder_->chunks.back().index, 0);
    EXPECT_EQ(recorder_->chunks.back().is_last, 0);
    // Destroying the object gives up the hold at once, without a task having to run, unlike Stop.
    capture_.reset();
    EXPECT_EQ(dispatcher_->Holds(), 0);
  }
}

TEST_F(StreamCaptureObjectTest, TheChunkIntervalRebuildsOnlyAnExistingEngine) {
  Create();
  {
    LogCapture log;
    // Before Init there is no engine to rebuild, so the value is just stored, without a warning,
    // and used by the engine that Init makes.
    capture_->SetChunkInterval(100);
    EXPECT_EQ(Lines(log, "WARN"), std::vector<std::string>{});
  }
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  ASSERT_TRUE(capture_->Start(1, "", 0));
  PushSpeech(300);
  ASSERT_EQ(recorder_->chunks.size(), 3u);  // 100 ms chunks from the stored value
  {
    LogCapture log;
    capture_->SetChunkInterval(200);
    EXPECT_EQ(Lines(log, "WARN"),
              std::vector<std::string>{"SetChunkInterval: 重建 StreamCapture 实例以应用新配置"});
  }
  dispatcher_->RunAll();
  // No Init in between: the rebuilt engine keeps the folder, rate and channel of the old one, but
  // the rebuild ended the recording, so Start is needed again.
  ASSERT_TRUE(capture_->Start(1, "", 0));
  PushSpeech(200);
  const Chunk& renumbered = recorder_->chunks.back();
  EXPECT_EQ(renumbered.index, 0);
  EXPECT_EQ(renumbered.duration_ms, 200);
  EXPECT_EQ(renumbered.start_ms, 0);
}

// 200 ms in 50 ms batches make four waves of 50 / 10 = 5 values. All four come before the chunk,
// whereas at the default interval the wave follows its chunk.
TEST_F(StreamCaptureObjectTest, AnOwnWaveIntervalGivesBatchesOfItsLength) {
  Create();
  capture_->SetWaveInterval(50);
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  ASSERT_TRUE(capture_->Start(1, "", 0));
  PushSpeech(200);
  ASSERT_EQ(recorder_->order,
            (std::vector<std::string>{"wave#0", "wave#1", "wave#2", "wave#3", "chunk#0"}));
  for (const auto& wave : recorder_->waves) EXPECT_EQ(wave.size(), 5u);
}

TEST_F(StreamCaptureObjectTest, DeviceEventsReachTheListenerAlsoAfterStop) {
  CreateRecording();
  LogCapture log;
  ASSERT_EQ(push_event_(CaptureId(), 4, 1), 0);
  // Waits until the event has been handed over, so that its task is queued ahead of the last chunk
  // from Stop; the expected order relies on this.
  flush_();
  capture_->Stop();
  ASSERT_EQ(push_event_(CaptureId(), 5, 0), 0);
  flush_();
  dispatcher_->RunAll();

  // No speech was pushed, so chunk 0 is an empty last chunk without a wave. Event 5 arrives
  // because Stop leaves the callback attached.
  EXPECT_EQ(recorder_->order, (std::vector<std::string>{"device:4,1", "chunk#0", "device:5,0"}));
  EXPECT_EQ(Lines(log, "ERROR"),
            (std::vector<std::string>{
                "AudioDeviceEvent: event=4, is_input=1", "OnDeviceEvent: event=4, is_input=1",
                "AudioDeviceEvent: event=5, is_input=0", "OnDeviceEvent: event=5, is_input=0"}));
}

TEST_F(StreamCaptureObjectTest, ListenersBelongToTheObjectAndAreHeldWeakly) {
  Create();
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  capture_->SetChunkInterval(100);  // a rebuild keeps the listeners
  ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  ASSERT_TRUE(capture_->Start(1, "", 0));
  PushSpeech(100);
  ASSERT_EQ(recorder_->order, (std::vector<std::string>{"chunk#0", "wave#0"}));

  // A chunk in flight while its listener goes is dropped; the files stay on disk.
  auto weak = std::weak_ptr<Recorder>(recorder_);
  // Pushed by hand because PushSpeech would also run the posted tasks, and here they must still be
  // queued when the recorder goes.
  const std::vector<uint8_t> pcm = SpeechPcm(100, 16000, 1, 3);
  for (size_t at = 0; at < pcm.size(); at += 320)
    push_pcm_(CaptureId(), pcm.data() + at, 320, 0, 0);
  flush_();
  // This was the test's last strong reference, so the expiry shows that neither the object nor the
  // queued tasks keep a listener alive.
  recorder_.reset();
  EXPECT_TRUE(weak.expired());
  // The chunk and wave tasks still run, but find no listener.
  EXPECT_EQ(dispatcher_->RunAll(), 2u);
  // Without a listener the last chunk is still written; its event is dropped.
  capture_->SetChunkListener(nullptr);
  capture_->Stop();
  dispatcher_->RunAll();
  EXPECT_EQ(dir_.Files(),
            (std::vector<std::string>{"chunk_0000.silk", "chunk_0001.silk", "chunk_0002.silk"}));
  recorder_ = std::make_shared<Recorder>();
}

TEST_F(StreamCaptureObjectTest, DestructionWhileRecordingStopsDetachesAndReportsNothing) {
  CreateRecording();
  PushSpeech(100);
  clear_journal_();
  // Fetched now, because the id is needed after the object has gone.
  const int32_t id = CaptureId();

  testing::internal::CaptureStderr();
  capture_.reset();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("[Veltrane][INFO][StreamCapture] destructor: releasing resources\n"),
            std::string::npos);
  // Detaching comes first, so that stopping cannot call back into an object under destruction.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Capture#1.SetCallBack(null)", "Capture#1.Stop()"}));
  EXPECT_EQ(live_(kTestEngineCapture), 0);
  EXPECT_EQ(live_(kTestEngineFactory), 0);
  // The last chunk is on disk, but its event found no object any more.
  EXPECT_GE(dispatcher_->RunAll(), 1u);
  EXPECT_TRUE(recorder_->order.empty());
  EXPECT_GT(ReadFile(dir_.ChunkPath(0)).size(), 10u);
  // The test engine answers -1 for a capture object that no longer exists, which confirms its
  // release.
  EXPECT_EQ(push_pcm_(id, SpeechPcm(10, 16000, 1).data(), 320, 0, 0), -1);
}

// The failure is set before Create so that it is in place whenever the engine is first loaded.
// Init still succeeds, Stop and Reset add no error, and the missing engine surfaces as the failure
// of Start.
TEST_F(StreamCaptureObjectTest, WithoutAnEngineOnlyStartFails) {
  // The loader lines of a missing engine are the loader's; here the object must carry on.
  set_result_("DllGetClassObject", static_cast<int32_t>(E_FAIL));
  LogCapture log;
  Create();
  EXPECT_TRUE(capture_->Init(dir_.path(), 16000, 1));
  EXPECT_FALSE(capture_->Start(1, "", 0));
  capture_->Stop();
  capture_->Reset();
  const auto errors = Lines(log, "ERROR");
  // One line from the loader and one from Start; the loader's comes first because loading was
  // tried before Start reported.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "DllGetClassObject 失败, hr=0x80004005 (E_FAIL)");
  EXPECT_EQ(errors[1].rfind("Start: capture_=", 0), 0u) << errors[1];
  EXPECT_NE(errors[1].find(", 实例无效"), std::string::npos) << errors[1];
}

}  // namespace
}  // namespace voice
