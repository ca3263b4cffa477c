// AudioCapture driven through its interface against the test engine beside this unit: the
// engine calls it makes (journal), its log lines, the wave buffer and device events.
#include "native/audio_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "test/native/module/manual_dispatcher.h"
#include "native/engine_loader.h"
#include "test/engine/test_engine_control.h"

namespace {

using engine_test::LogCapture;

// 0x80004005 is above INT32_MAX, so the cast gives the negative 32-bit form of the failure code;
// the log lines expected below show it again as unsigned hex with its name.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005);

// The test engine beside this unit: the very library instance the objects load.
struct TestEngine {
  TestEngine() {
    // Nothing is checked here, because ASSERT macros cannot be used in a constructor. SetUp
    // asserts on the module and on set_wave, the last symbol looked up.
    module = XLoadLibrary(
        engine_test::AsX(engine_test::Utf16(engine_test::BesideTests(ENGINE_LIBRARY_FILE))));
    reset = Symbol<TestEngine_ResetFn>("TestEngine_Reset");
    set_result = Symbol<TestEngine_SetResultFn>("TestEngine_SetResult");
    journal = Symbol<TestEngine_JournalFn>("TestEngine_Journal");
    clear_journal = Symbol<TestEngine_ClearJournalFn>("TestEngine_ClearJournal");
    live = Symbol<TestEngine_LiveObjectsFn>("TestEngine_LiveObjects");
    latest = Symbol<TestEngine_LatestObjectFn>("TestEngine_LatestObject");
    push_event = Symbol<TestEngine_PushDeviceEventFn>("TestEngine_PushDeviceEvent");
    flush = Symbol<TestEngine_FlushFn>("TestEngine_Flush");
    set_wave = Symbol<TestEngine_SetWaveBufferFn>("TestEngine_SetWaveBuffer");
  }
  ~TestEngine() { XFreeLibrary(&module); }

  template <class Fn>
  Fn Symbol(const char* name) {
    // The cast is unchecked: Fn must be the type that test_engine_control.h declares for this very
    // name. It cannot be deduced from the argument, so callers spell it out.
    return reinterpret_cast<Fn>(XGetProcAddress(module, name));
  }

  // The journal, without reference counting unless asked for.
  std::vector<std::string> Calls(bool with_counts = false) {
    return engine_test::JournalLines(journal, with_counts);
  }

  XHandle module = nullptr;
  TestEngine_ResetFn reset = nullptr;
  TestEngine_SetResultFn set_result = nullptr;
  TestEngine_JournalFn journal = nullptr;
  TestEngine_ClearJournalFn clear_journal = nullptr;
  TestEngine_LiveObjectsFn live = nullptr;
  TestEngine_LatestObjectFn latest = nullptr;
  TestEngine_PushDeviceEventFn push_event = nullptr;
  TestEngine_FlushFn flush = nullptr;
  TestEngine_SetWaveBufferFn set_wave = nullptr;
};

class WaveResult : public voice::IGetWaveBufferCallback {
 public:
  void OnResult(const std::vector<int8_t>& values, uint32_t size) override {
    ++calls;
    this->values = values;
    this->size = size;
  }
  int calls = 0;
  std::vector<int8_t> values;
  // Starts at a value no case expects, so a size of 0 proves that the callback wrote it.
  uint32_t size = 0xFFFFFFFF;
};

class EventListener : public voice::IAudioAddonStreamDeviceEventListener {
 public:
  void OnDeviceEvent(int32_t event, int32_t is_input) override {
    events.push_back({event, is_input});
    // No lock is taken, because events should arrive only while the test's own thread is in
    // RunAll; the recorded id lets a test check that.
    thread = std::this_thread::get_id();
  }
  std::vector<std::pair<int32_t, int32_t>> events;
  std::thread::id thread;
};

class AudioCaptureTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on to call through
  // pointers of a module that did not load.
  void SetUp() override {
    ASSERT_NE(engine_.module, nullptr) << "no test engine beside the unit";
    ASSERT_NE(engine_.set_wave, nullptr);
    engine_.reset();
  }
  // Runs after the test body's locals are gone, capture objects included, so the engine is reset
  // with none of them still in use.
  void TearDown() override { engine_.reset(); }

  // A capture object whose construction is already out of the journal and the log.
  std::shared_ptr<voice::IAudioAddonCapture> Create() {
    // Clearing the journal does not restart the numbering: the object made here still shows up as
    // Capture#1 in later calls. Tests open their LogCapture after this returns, which keeps the
    // construction lines out of it.
    auto capture = voice::CreateAudioCapture(dispatcher_);
    engine_.clear_journal();
    return capture;
  }

  // Declared before the dispatcher and so destroyed after it: the library is let go last.
  TestEngine engine_;
  std::shared_ptr<voice::ManualJsDispatcher> dispatcher_ = voice::ManualJsDispatcher::Make();
};

// Pins both ends of the object's life. Detaching must come before the release, so that the engine
// has no receiver left to call while the object that owns it goes away.
TEST_F(AudioCaptureTest, ConstructionTakesOneCaptureObjectAndDestructionDetachesBeforeReleasing) {
  LogCapture log;
  auto capture = voice::CreateAudioCapture(dispatcher_);
  EXPECT_EQ(engine_.live(kTestEngineCapture), 1);
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{
                                 "DllGetClassObject(Engine, IClassFactory)",
                                 "Factory#1.CreateInstance(null, IEngineCapture)",
                             }));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DEBUG [AudioCapture] 构造函数: 开始加载 Veltrane 动态库");
  // rfind with position 0 is a prefix test; what follows the equals sign is a pointer that differs
  // from run to run.
  EXPECT_EQ(lines[1].rfind("INFO [AudioCapture] 构造完成, capture_=", 0), 0u) << lines[1];

  // Init attaches the receiver whose detaching is checked below; clearing the journal then leaves
  // only the destructor's calls in it.
  ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
  engine_.clear_journal();
  // The destructor's line is expected on stderr in a format of its own, not among the lines
  // LogCapture gathers, so stderr is captured around the reset alone.
  testing::internal::CaptureStderr();
  capture.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Veltrane][INFO][AudioCapture] destructor: releasing resources\n");
  // Passing true brings the reference counting into the journal. Both counts fall to 0, which
  // shows that the object held the last reference to the engine's capture object and to its
  // factory.
  EXPECT_EQ(engine_.Calls(true), (std::vector<std::string>{
                                     "Capture#1.SetCallBack(null)",
                                     "Capture#1.Release() -> 0",
                                     "Factory#1.Release() -> 0",
                                 }));
  EXPECT_EQ(engine_.live(kTestEngineCapture), 0);
  EXPECT_EQ(engine_.live(kTestEngineFactory), 0);
}

// The receiver is attached as the last step, so no event can reach it from a capture that is only
// half set up.
TEST_F(AudioCaptureTest, InitMapsTheFileTypeAndAttachesTheReceiverLast) {
  const struct {
    int32_t file_type;
    // The engine numbers the formats one higher than the addon does: 0 (wav) becomes 1, and 1
    // (silk) becomes 2.
    int32_t engine_type;
    const char* name;
  } cases[] = {{0, 1, "wav"}, {1, 2, "silk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = Create();
    LogCapture log;
    // The non-ASCII path must come out unchanged both in the engine call and in the log line.
    EXPECT_TRUE(capture->Init(1, 16000, 2, "/tmp/录音.out", c.file_type));
    EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{
                                   "Capture#1.Init(1)",
                                   "Capture#1.SetOutputFormat(16000, 2)",
                                   "Capture#1.SetOutPutFile(\"/tmp/录音.out\", " +
                                       std::to_string(c.engine_type) + ")",
                                   "Capture#1.SetCallBack(receiver)",
                               }));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "INFO [AudioCapture] Init: is_input=1, sample=16000, channel=2, fileType=" +
                      std::to_string(c.file_type) + ", filePath=/tmp/录音.out",
                  "DEBUG [AudioCapture] Init: SetOutputFormat 成功, hr=0x00000000",
                  std::string("DEBUG [AudioCapture] Init: SetOutPutFile(") + c.name + ") 成功",
                  "INFO [AudioCapture] Init: 完成",
              }));
    // The object is dropped before the engine is reset, so its release still belongs to this case.
    // After the reset the numbering starts over, which is why every case can expect Capture#1.
    capture.reset();
    engine_.reset();
  }
}

// Each case lists the engine calls up to and including the step that fails. None of them contains
// SetCallBack, so a failed Init must leave the receiver unattached. An unsupported file type is
// refused only after the output format has been set, whereas a path with a NUL is refused before
// the first engine call.
TEST_F(AudioCaptureTest, EachFailingInitStepIsLoggedAndStopsTheSetUp) {
  const std::string head =
      "INFO [AudioCapture] Init: is_input=0, sample=8000, channel=1, fileType=";
  const struct {
    const char* what;
    const char* fail_op;  // test engine operation made to fail, or null
    int32_t file_type;
    std::string path;
    std::vector<std::string> calls;  // engine calls after construction
    std::vector<std::string> lines;  // log lines after the first
  } cases[] = {
      {"engine Init",
       "Capture.Init",
       0,
       "x.wav",
       {"Capture#1.Init(0)"},
       {"ERROR [AudioCapture] Init: capture_->Init 失败, hr=0x80004005 (E_FAIL), is_input=0"}},
      {"SetOutputFormat",
       "Capture.SetOutputFormat",
       0,
       "x.wav",
       {"Capture#1.Init(0)", "Capture#1.SetOutputFormat(8000, 1)"},
       {"ERROR [AudioCapture] Init: SetOutputFormat 失败, hr=0x80004005 (E_FAIL), sample=8000, "
        "channel=1"}},
      {"SetOutPutFile wav",
       "Capture.SetOutPutFile",
       0,
       "x.wav",
       {"Capture#1.Init(0)", "Capture#1.SetOutputFormat(8000, 1)",
        "Capture#1.SetOutPutFile(\"x.wav\", 1)"},
       {"DEBUG [AudioCapture] Init: SetOutputFormat 成功, hr=0x00000000",
        "ERROR [AudioCapture] Init: SetOutPutFile(wav) 失败, hr=0x80004005 (E_FAIL), "
        "filePath=x.wav"}},
      {"SetOutPutFile silk",
       "Capture.SetOutPutFile",
       1,
       "x.silk",
       {"Capture#1.Init(0)", "Capture#1.SetOutputFormat(8000, 1)",
        "Capture#1.SetOutPutFile(\"x.silk\", 2)"},
       {"DEBUG [AudioCapture] Init: SetOutputFormat 成功, hr=0x00000000",
        "ERROR [AudioCapture] Init: SetOutPutFile(silk) 失败, hr=0x80004005 (E_FAIL), "
        "filePath=x.silk"}},
      {"fileType 2",
       nullptr,
       2,
       "x.wav",
       {"Capture#1.Init(0)", "Capture#1.SetOutputFormat(8000, 1)"},
       {"DEBUG [AudioCapture] Init: SetOutputFormat 成功, hr=0x00000000",
        "ERROR [AudioCapture] Init: 不支持的 fileType=2, 仅支持 0(wav) 和 1(silk)"}},
      {"fileType -1",
       nullptr,
       -1,
       "x.wav",
       {"Capture#1.Init(0)", "Capture#1.SetOutputFormat(8000, 1)"},
       {"DEBUG [AudioCapture] Init: SetOutputFormat 成功, hr=0x00000000",
        "ERROR [AudioCapture] Init: 不支持的 fileType=-1, 仅支持 0(wav) 和 1(silk)"}},
      // The engine would cut the path at the NUL and write another file: refused untouched.
      {"NUL in the path",
       nullptr,
       0,
       std::string("a.wav\0.txt", 10),
       {},
       {"ERROR [AudioCapture] Init: filePath 含有 NUL 字符, 拒绝"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto capture = Create();
    // Set after Create, so that only the calls made by Init meet the failure. The cases without an
    // operation name are refused by AudioCapture itself.
    if (c.fail_op) engine_.set_result(c.fail_op, kEFail);
    LogCapture log;
    EXPECT_FALSE(capture->Init(0, 8000, 1, c.path, c.file_type));
    EXPECT_EQ(engine_.Calls(), c.calls);
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // c_str() cuts the expected path at a NUL: the 10-character path of the last case is logged as
    // a.wav. This first line is expected even when Init refuses at once.
    EXPECT_EQ(lines[0], head + std::to_string(c.file_type) + ", filePath=" + c.path.c_str());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
    capture.reset();
    engine_.reset();
  }
}

// A second Init neither creates another engine object nor detaches the receiver in between; it
// runs the same four steps again with the new values, here ending in a silk file (engine type 2).
TEST_F(AudioCaptureTest, InitAgainRepeatsEveryStepOnTheSameEngineObject) {
  auto capture = Create();
  ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
  ASSERT_TRUE(capture->Init(0, 24000, 1, "b.silk", 1));
  EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{
                                 "Capture#1.Init(1)",
                                 "Capture#1.SetOutputFormat(16000, 1)",
                                 "Capture#1.SetOutPutFile(\"a.wav\", 1)",
                                 "Capture#1.SetCallBack(receiver)",
                                 "Capture#1.Init(0)",
                                 "Capture#1.SetOutputFormat(24000, 1)",
                                 "Capture#1.SetOutPutFile(\"b.silk\", 2)",
                                 "Capture#1.SetCallBack(receiver)",
                             }));
}

// Only Start's result reaches the caller. Stop is made to fail in the second case and must still
// log the same two lines and leave no hold behind.
TEST_F(AudioCaptureTest, StartReportsTheEngineResultAndStopLogsEitherWay) {
  const struct {
    const char* what;
    bool fail;
    std::string start_line;
  } cases[] = {
      {"engine succeeds", false, "INFO [AudioCapture] CaptureStart: 录制已启动"},
      {"engine fails", true,
       "ERROR [AudioCapture] CaptureStart: capture_->Start 失败, hr=0x80070005 (E_ACCESSDENIED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto capture = Create();
    if (c.fail) {
      engine_.set_result("Capture.Start", kEAccessDenied);
      engine_.set_result("Capture.Stop", kEFail);  // not read
    }
    LogCapture log;
    EXPECT_EQ(capture->CaptureStart(), !c.fail);
    // A running recording holds the event loop until it is stopped.
    EXPECT_EQ(dispatcher_->Holds(), c.fail ? 0 : 1);
    capture->CaptureStop();
    EXPECT_EQ(dispatcher_->Holds(), 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "INFO [AudioCapture] CaptureStart: 开始录制",
                               c.start_line,
                               "INFO [AudioCapture] CaptureStop: 停止录制",
                               "INFO [AudioCapture] CaptureStop: 录制已停止",
                           }));
    // Log and journal are compared before the restart below, which would add a second Start to
    // both.
    EXPECT_EQ(engine_.Calls(), (std::vector<std::string>{"Capture#1.Start()", "Capture#1.Stop()"}));
    // One dropped while it records gives its hold back.
    if (!c.fail) {
      ASSERT_TRUE(capture->CaptureStart());
      capture.reset();
      EXPECT_EQ(dispatcher_->Holds(), 0);
    }
    // After a successful case the pointer is already empty and this does nothing; after a failed
    // one it drops the object before the engine is reset.
    capture.reset();
    engine_.reset();
  }
}

// The bytes keep their bit patterns and are read as signed: 0xFF becomes -1, 0x80 becomes -128 and
// 0x7F stays 127. The trailing 0 must arrive too, since the length and not a terminator ends the
// buffer. Success writes no log line.
TEST_F(AudioCaptureTest, WaveBufferBytesArriveAsSignedValues) {
  auto capture = Create();
  const uint8_t bytes[] = {0x01, 0xFF, 0x80, 0x7F, 0x00};
  engine_.set_wave(bytes, sizeof(bytes));
  auto result = std::make_shared<WaveResult>();
  LogCapture log;
  capture->GetWaveBuffer(result);
  EXPECT_EQ(result->calls, 1);
  EXPECT_EQ(result->values, (std::vector<int8_t>{1, -1, -128, 127, 0}));
  EXPECT_EQ(result->size, 5u);
  EXPECT_TRUE(log.Lines().empty());
}

// All four cases look alike to the caller: one callback with no values and size 0, and the same
// log line. The callback must still run when the engine fails, or the caller would wait for an
// answer that never comes.
TEST_F(AudioCaptureTest, MissingWaveBufferGivesTheEmptyResult) {
  const std::string empty_line =
      "INFO [AudioCapture] GetWaveBuffer: buffer 为空或 length 为 0, 返回空数据";
  const uint8_t byte = 7;
  const struct {
    const char* what;
    const uint8_t* data;
    uint32_t size;
    bool fail;
  } cases[] = {
      {"nothing set", nullptr, 0, false},
      {"null pointer with a length", nullptr, 5, false},
      {"a pointer with length 0", &byte, 0, false},
      {"a failing engine call", &byte, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto capture = Create();
    engine_.set_wave(c.data, c.size);
    // A valid byte is on offer here, so the empty answer can only come from the failing result.
    if (c.fail) engine_.set_result("Capture.GetWaveBuffer", kEFail);
    auto result = std::make_shared<WaveResult>();
    LogCapture log;
    capture->GetWaveBuffer(result);
    EXPECT_EQ(result->calls, 1);
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(result->size, 0u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{empty_line});
    capture.reset();
    engine_.reset();
  }
}

// With nobody to answer, the call returns before it asks the engine and logs nothing, not even the
// line for an empty buffer.
TEST_F(AudioCaptureTest, NoCallbackMeansNoEngineCall) {
  auto capture = Create();
  LogCapture log;
  capture->GetWaveBuffer(nullptr);
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_TRUE(log.Lines().empty());
}

// An event takes two steps: the engine's report is logged at once and posts a task, and the
// listener hears of it only when that task runs on the dispatcher's thread.
TEST_F(AudioCaptureTest, DeviceEventsReachTheListenerOnTheRunningThreadOnly) {
  auto capture = Create();
  ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
  auto listener = std::make_shared<EventListener>();
  capture->SetDeviceEventListener(listener);
  const int32_t id = engine_.latest(kTestEngineCapture);

  LogCapture log;
  ASSERT_EQ(engine_.push_event(id, 3, 1), 0);
  ASSERT_EQ(engine_.push_event(id, -7, 0), 0);
  // Waits until the engine has reported both events, so the log and the queue can be checked
  // without a race.
  engine_.flush();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "ERROR [AudioCapture] AudioDeviceEvent: event=3, is_input=1",
                             "ERROR [AudioCapture] AudioDeviceEvent: event=-7, is_input=0",
                         }));
  EXPECT_TRUE(listener->events.empty());  // nothing before the posted tasks run
  // One task per event, run in the order of the reports: {3, 1} comes before {-7, 0}.
  EXPECT_EQ(dispatcher_->RunAll(), 2u);
  EXPECT_EQ(listener->events, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {-7, 0}}));
  EXPECT_EQ(listener->thread, std::this_thread::get_id());

  // A replaced listener hears nothing more.
  auto second = std::make_shared<EventListener>();
  capture->SetDeviceEventListener(second);
  ASSERT_EQ(engine_.push_event(id, 4, 1), 0);
  engine_.flush();
  EXPECT_EQ(dispatcher_->RunAll(), 1u);
  EXPECT_EQ(listener->events.size(), 2u);
  EXPECT_EQ(second->events, (std::vector<std::pair<int32_t, int32_t>>{{4, 1}}));
}

// The task must hold neither the capture object nor the listener alive, and must do nothing when
// either is missing at the time it runs.
TEST_F(AudioCaptureTest, DeviceEventTasksDoNothingWhenTheirTargetIsGone) {
  const struct {
    const char* what;
    bool set_listener;
    bool drop_listener;
    bool drop_capture;
  } cases[] = {
      {"no listener set", false, false, false},
      {"listener released", true, true, false},
      {"capture object destroyed", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto capture = Create();
    ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
    auto listener = std::make_shared<EventListener>();
    // The weak pointer shows whether anything else still owns the listener once the test has let
    // go of it.
    std::weak_ptr<EventListener> watch = listener;
    if (c.set_listener) capture->SetDeviceEventListener(listener);
    ASSERT_EQ(engine_.push_event(engine_.latest(kTestEngineCapture), 9, 1), 0);
    engine_.flush();
    // The task is posted even when no listener is set; whether there is one is found out later,
    // when it runs.
    ASSERT_EQ(dispatcher_->Pending(), 1u);
    if (c.drop_listener) listener.reset();
    if (c.drop_capture) capture.reset();  // the queued task does not keep it alive
    EXPECT_EQ(engine_.live(kTestEngineCapture), c.drop_capture ? 0 : 1);
    // The count is still 1 with the target gone: the task runs, finds nothing to call and returns.
    EXPECT_EQ(dispatcher_->RunAll(), 1u);
    if (listener) {
      EXPECT_TRUE(listener->events.empty());
    }
    // In the released case the capture object is still alive, so an expired pointer proves that it
    // does not own its listener.
    EXPECT_TRUE(c.drop_listener ? watch.expired() : !watch.expired());
    capture.reset();
    engine_.reset();
  }
}

// Covers a null dispatcher and one closed before the object was made. The event is still logged,
// because logging does not depend on the post going through.
TEST_F(AudioCaptureTest, DeviceEventsWithoutADispatcherAreLoggedAndDropped) {
  for (const bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "closed");
    auto closed = voice::ManualJsDispatcher::Make();
    closed->Close();
    auto capture = voice::CreateAudioCapture(absent ? voice::JsDispatcherRef()
                                                    : voice::JsDispatcherRef(closed));
    ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
    auto listener = std::make_shared<EventListener>();
    capture->SetDeviceEventListener(listener);
    LogCapture log;
    ASSERT_EQ(engine_.push_event(engine_.latest(kTestEngineCapture), 2, 1), 0);
    engine_.flush();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "ERROR [AudioCapture] AudioDeviceEvent: event=2, is_input=1"});
    EXPECT_EQ(closed->Pending(), 0u);
    EXPECT_TRUE(listener->events.empty());
    capture.reset();
    engine_.reset();
  }
}

TEST_F(AudioCaptureTest, NoEventReachesTheObjectAfterItIsGone) {
  auto capture = Create();
  ASSERT_TRUE(capture->Init(1, 16000, 1, "a.wav", 0));
  // The id is read while the object exists, so that the later push names an engine object that has
  // been released: it is answered with -1 where a live one gives 0.
  const int32_t id = engine_.latest(kTestEngineCapture);
  capture.reset();
  EXPECT_EQ(engine_.push_event(id, 1, 1), -1);  // the engine object went with it
  EXPECT_EQ(dispatcher_->Pending(), 0u);
}

}  // namespace
