// AudioRender driven against the test engine: what reaches the engine from the loop thread,
// the log lines, the answers and ends of playback posted to the JavaScript thread, and
// destruction.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "native/audio_render.h"
#include "native/engine_loader.h"
#include "test/engine/test_engine_control.h"
#include "test/native/module/manual_dispatcher.h"

namespace {

using engine_test::LogCapture;
using engine_test::WaitFor;
using voice::CreateAudioRender;
using voice::IAudioAddonRender;

// One dispatcher for the whole unit, run by hand on the unit's main thread.
const std::shared_ptr<voice::ManualJsDispatcher>& FakeDispatcher() {
  static const std::shared_ptr<voice::ManualJsDispatcher> dispatcher =
      voice::ManualJsDispatcher::Make();
  return dispatcher;
}

// Runs what is queued, and what the tasks that run post in turn; returns how many ran.
size_t RunPostedTasks() {
  size_t ran = 0;
  while (size_t batch = FakeDispatcher()->RunAll()) ran += batch;
  return ran;
}

// What a result callback saw, written on the loop thread or wherever it is destroyed.
class Values {
 public:
  void Add(int32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    values_.push_back(value);
  }
  std::vector<int32_t> Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> values_;
};

// Records the answers it gets and, last, kDestroyed when it goes.
template <class Interface>
class Answer final : public Interface {
 public:
  explicit Answer(std::shared_ptr<Values> values) : values_(std::move(values)) {}
  ~Answer() override { values_->Add(kDestroyed); }
  void OnResult(int32_t value) override { values_->Add(value); }
  static constexpr int32_t kDestroyed = -999999;

 private:
  std::shared_ptr<Values> values_;
};
using PositionAnswer = Answer<voice::IGetCurrentPositionResultCallback>;
using DurationAnswer = Answer<voice::IGetDurationResultCallback>;
constexpr int32_t kDestroyed = PositionAnswer::kDestroyed;

class CountingListener final : public voice::IAudioAddonRenderListener {
 public:
  void OnPlayEnd() override { ++calls; }
  int calls = 0;
};

class AudioRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine_test::Engine>(engine_test::BesideTests(ENGINE_LIBRARY_FILE));
    ASSERT_NE(engine_->factory, nullptr);
    reset_ = engine_->Symbol<TestEngine_ResetFn>("TestEngine_Reset");
    set_result_ = engine_->Symbol<TestEngine_SetResultFn>("TestEngine_SetResult");
    journal_ = engine_->Symbol<TestEngine_JournalFn>("TestEngine_Journal");
    live_ = engine_->Symbol<TestEngine_LiveObjectsFn>("TestEngine_LiveObjects");
    push_end_ = engine_->Symbol<TestEngine_PushPlayEndFn>("TestEngine_PushPlayEnd");
    flush_ = engine_->Symbol<TestEngine_FlushFn>("TestEngine_Flush");
    set_position_ = engine_->Symbol<TestEngine_SetPositionFn>("TestEngine_SetPosition");
    set_duration_ = engine_->Symbol<TestEngine_SetDurationFn>("TestEngine_SetDuration");
    hold_ = engine_->Symbol<TestEngine_HoldFn>("TestEngine_Hold");
    wait_held_ = engine_->Symbol<TestEngine_WaitHeldFn>("TestEngine_WaitHeld");
    release_ = engine_->Symbol<TestEngine_ReleaseFn>("TestEngine_Release");
    ASSERT_NE(release_, nullptr);
    // Each test loads the library afresh: the fixture's own factory is Factory#1, the
    // object's is Factory#2.
    render_ = CreateAudioRender(FakeDispatcher());
  }
  void TearDown() override {
    render_.reset();
    RunPostedTasks();
    reset_();
  }

  // The render object's calls, without reference counting and factory lines.
  std::vector<std::string> RenderCalls() {
    std::vector<std::string> calls;
    for (const std::string& line : Journal()) {
      if (line.rfind("Render#", 0) == 0 && line.find(".AddRef(") == std::string::npos &&
          line.find(".Release(") == std::string::npos) {
        calls.push_back(line);
      }
    }
    return calls;
  }
  std::vector<std::string> Journal() { return engine_test::JournalLines(journal_, true); }
  bool Journaled(const std::string& line) {
    const auto lines = Journal();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until the loop thread has handled everything posted before: a duration query
  // posted last is answered (or dropped) after them. Tasks posted meanwhile run on the way,
  // the answer among them.
  void Settle() {
    auto values = std::make_shared<Values>();
    render_->GetDuration(std::make_shared<DurationAnswer>(values));
    ASSERT_TRUE(WaitFor([&] {
      RunPostedTasks();
      return !values->Get().empty();
    }));
    RunPostedTasks();
  }
  static std::vector<std::string> Tagged(LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      if (line.find("[AudioRender]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<engine_test::Engine> engine_;
  TestEngine_ResetFn reset_;
  TestEngine_SetResultFn set_result_;
  TestEngine_JournalFn journal_;
  TestEngine_LiveObjectsFn live_;
  TestEngine_PushPlayEndFn push_end_;
  TestEngine_FlushFn flush_;
  TestEngine_SetPositionFn set_position_;
  TestEngine_SetDurationFn set_duration_;
  TestEngine_HoldFn hold_;
  TestEngine_WaitHeldFn wait_held_;
  TestEngine_ReleaseFn release_;
  std::shared_ptr<IAudioAddonRender> render_;
};

TEST_F(AudioRenderTest, CommandsReachTheEngineInOrderAndQueriesAnswerOnce) {
  LogCapture log;
  set_position_(250);
  set_duration_(4000);
  auto positions = std::make_shared<Values>();
  auto durations = std::make_shared<Values>();
  ASSERT_TRUE(render_->Init("/music/a.wav", 0));
  render_->RenderStart();
  render_->SetVolume(0.5f);
  render_->SetCurrentPosition(-1500);
  render_->GetCurrentPosition(std::make_shared<PositionAnswer>(positions));
  render_->GetDuration(std::make_shared<DurationAnswer>(durations));
  render_->RenderPause();
  render_->RenderStop();
  ASSERT_TRUE(WaitFor([&] { return Journaled("Render#1.Release() -> 0"); }));

  EXPECT_EQ(RenderCalls(), (std::vector<std::string>{
                               "Render#1.InitFromFile(\"/music/a.wav\", 1)",
                               "Render#1.SetCallBack(receiver)",
                               "Render#1.Start()",
                               "Render#1.SetVolume(0.5)",
                               "Render#1.SetCurrentPosition(-1500)",
                               "Render#1.GetCurrentPosition()",
                               "Render#1.GetDuration()",
                               "Render#1.Pause()",
                               "Render#1.Stop()",
                           }));
  EXPECT_EQ(RunPostedTasks(), 2u);
  EXPECT_EQ(positions->Get(), (std::vector<int32_t>{250, kDestroyed}));
  EXPECT_EQ(durations->Get(), (std::vector<int32_t>{4000, kDestroyed}));
  // The caller's lines and the loop thread's lines, each in order.
  std::vector<std::string> caller, loop;
  for (const std::string& line : Tagged(log)) {
    (line.find("] Handle") != std::string::npos ? loop : caller).push_back(line);
  }
  EXPECT_EQ(caller, (std::vector<std::string>{
                        "INFO [AudioRender] Init: filePath=/music/a.wav, fileType=0",
                        "INFO [AudioRender] RenderStart: 开始播放",
                        "INFO [AudioRender] RenderPause: 暂停播放",
                        "INFO [AudioRender] RenderStop: 停止播放",
                    }));
  EXPECT_EQ(loop, (std::vector<std::string>{
                      "INFO [AudioRender] HandleInit: 初始化文件=/music/a.wav, fileType=0",
                      "INFO [AudioRender] HandleInit: 初始化完成",
                      "DEBUG [AudioRender] HandleStart: 执行 Start",
                      "DEBUG [AudioRender] HandlePause: 执行 Pause",
                      "DEBUG [AudioRender] HandleStop: 执行 Stop 并释放",
                  }));
}

TEST_F(AudioRenderTest, FileTypesMapToTheEngineOrAreRefused) {
  struct Case {
    int32_t file_type;
    std::vector<std::string> calls;
    std::string error;
  };
  const Case cases[] = {
      {0,
       {"Render#1.InitFromFile(\"f\", 1)", "Render#1.SetCallBack(receiver)", "Render#1.Start()",
        "Render#1.GetDuration()"},
       ""},
      {1,
       {"Render#1.InitFromFile(\"f\", 2)", "Render#1.SetCallBack(receiver)", "Render#1.Start()",
        "Render#1.GetDuration()"},
       ""},
      {2, {}, "ERROR [AudioRender] HandleInit: 不支持的 fileType=2, 仅支持 0(wav) 和 1(silk)"},
      {-1,
       {},
       "ERROR [AudioRender] HandleInit: 不支持的 fileType=4294967295, 仅支持 0(wav) 和 1(silk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_type);
    render_.reset();
    reset_();
    render_ = CreateAudioRender(FakeDispatcher());
    LogCapture log;
    ASSERT_TRUE(render_->Init("f", c.file_type));
    render_->RenderStart();
    Settle();
    EXPECT_EQ(RenderCalls(), c.calls);
    const auto lines = Tagged(log);
    if (c.error.empty()) continue;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO [AudioRender] HandleInit: 初始化文件=f, fileType=" +
                            std::to_string(static_cast<uint32_t>(c.file_type))),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "WARN [AudioRender] HandleStart: render_ 为空, 跳过"),
        lines.end());
    EXPECT_EQ(live_(kTestEngineRender), 0);
  }
}

TEST_F(AudioRenderTest, EngineFailuresAreLoggedAndLeaveNoEngineObject) {
  struct Case {
    const char* op;
    const char* error;
  };
  const Case cases[] = {
      {"Factory.CreateInstance",
       "ERROR [AudioRender] HandleInit: CreateInstance 失败, hr=0x80004005 (E_FAIL)"},
      {"Render.InitFromFile",
       "ERROR [AudioRender] HandleInit: InitFromFile 失败, hr=0x80004005 (E_FAIL), fileType=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    render_.reset();
    reset_();
    render_ = CreateAudioRender(FakeDispatcher());
    set_result_(c.op, static_cast<int32_t>(0x80004005));
    LogCapture log;
    auto positions = std::make_shared<Values>();
    ASSERT_TRUE(render_->Init("x.silk", 1));
    render_->GetCurrentPosition(std::make_shared<PositionAnswer>(positions));
    render_->RenderPause();
    Settle();
    const auto lines = Tagged(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "WARN [AudioRender] HandlePause: render_ 为空, 跳过"),
        lines.end());
    EXPECT_EQ(live_(kTestEngineRender), 0);
    // Dropped unanswered.
    EXPECT_EQ(positions->Get(), (std::vector<int32_t>{kDestroyed}));
  }
}

TEST_F(AudioRenderTest, ASecondInitStopsAndReleasesTheFirstEngineObject) {
  LogCapture log;
  render_->Init("one.wav", 0);
  render_->Init("two.wav", 0);
  render_->RenderStop();
  render_->RenderStart();
  Settle();
  std::vector<std::string> journal;
  for (const std::string& line : Journal()) {
    if (line.rfind("Render#", 0) == 0 || line.find("CreateInstance") != std::string::npos) {
      journal.push_back(line);
    }
  }
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "Factory#2.CreateInstance(null, IEngineRender)",
                         "Render#1.InitFromFile(\"one.wav\", 1)",
                         "Render#1.SetCallBack(receiver)",
                         "Render#1.Stop()",
                         "Render#1.Release() -> 0",
                         "Factory#2.CreateInstance(null, IEngineRender)",
                         "Render#2.InitFromFile(\"two.wav\", 1)",
                         "Render#2.SetCallBack(receiver)",
                         "Render#2.Stop()",
                         "Render#2.Release() -> 0",
                     }));
  const auto lines = Tagged(log);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "DEBUG [AudioRender] HandleInit: 释放旧的 render 实例"),
      lines.end());
  EXPECT_EQ(lines.back(), "WARN [AudioRender] HandleStart: render_ 为空, 跳过");
}

TEST_F(AudioRenderTest, APathWithANulCharacterIsRefused) {
  LogCapture log;
  const std::string path("a.wav\0.silk", 11);
  EXPECT_FALSE(render_->Init(path, 0));
  Settle();
  EXPECT_FALSE(Journaled("Factory#2.CreateInstance(null, IEngineRender)"));
  EXPECT_EQ(Tagged(log)[1],
            "ERROR [AudioRender] Init: filePath 无效, 路径含 NUL 字符, filePath=a.wav");
}

TEST_F(AudioRenderTest, TheEndOfPlaybackReachesTheListenerWhileItExists) {
  render_->Init("a.wav", 0);
  Settle();
  auto listener = std::make_shared<CountingListener>();
  render_->AddAudioRenderListener(listener);
  LogCapture log;
  push_end_(1);
  flush_();
  // Removed after the end was posted: the task still calls it, as it still exists.
  render_->RemoveAudioRenderListener(nullptr);
  EXPECT_EQ(RunPostedTasks(), 1u);
  EXPECT_EQ(listener->calls, 1);

  // No listener: the log line, and the task that ends the playback calls nobody.
  push_end_(1);
  flush_();
  EXPECT_EQ(RunPostedTasks(), 1u);
  EXPECT_EQ(listener->calls, 1);

  // A listener gone before its task runs is not called.
  {
    auto gone = std::make_shared<CountingListener>();
    render_->AddAudioRenderListener(gone);
    push_end_(1);
    flush_();
    render_->AddAudioRenderListener(nullptr);
  }
  EXPECT_EQ(RunPostedTasks(), 1u);
  EXPECT_EQ(Tagged(log), std::vector<std::string>(3, "INFO [AudioRender] OnPlayEnd: 播放结束回调"));
  // The engine object stays after the end and takes the next start.
  render_->RenderStart();
  Settle();
  const auto calls = RenderCalls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"Render#1.Start()", "Render#1.GetDuration()"}));
}

// Starts the playback again from its first end, as a player that loops once does.
class RestartingListener final : public voice::IAudioAddonRenderListener {
 public:
  explicit RestartingListener(IAudioAddonRender* render) : render_(render) {}
  void OnPlayEnd() override {
    if (calls++ == 0) render_->RenderStart();
  }
  int calls = 0;

 private:
  IAudioAddonRender* render_;
};

TEST_F(AudioRenderTest, APlaybackHoldsTheEventLoopUntilItsEndIsDeliveredOrNothingPlays) {
  const auto holds = [] { return FakeDispatcher()->Holds(); };
  const auto end_playback = [this] {
    push_end_(1);
    flush_();
    RunPostedTasks();
  };
  // Without an engine object the start plays nothing and gives its hold back.
  render_->RenderStart();
  EXPECT_EQ(holds(), 1);
  Settle();
  EXPECT_EQ(holds(), 0);

  render_->Init("a.wav", 0);
  auto listener = std::make_shared<RestartingListener>(render_.get());
  render_->AddAudioRenderListener(listener);
  render_->RenderStart();
  render_->RenderPause();  // paused is not over
  Settle();
  EXPECT_EQ(holds(), 1);
  // The listener starts again from the end: the hold stays for that playback, until its end.
  end_playback();
  EXPECT_EQ(listener->calls, 1);
  EXPECT_EQ(holds(), 1);
  Settle();
  end_playback();
  EXPECT_EQ(listener->calls, 2);
  EXPECT_EQ(holds(), 0);

  // Stopped, then an end that comes late: nothing is held.
  render_->RenderStart();
  render_->RenderStop();
  EXPECT_EQ(holds(), 0);
  Settle();
  end_playback();
  EXPECT_EQ(holds(), 0);

  // A start the engine refuses, a second Init that replaces a playing engine object, and the
  // object's end while it plays each give the hold back.
  render_->Init("a.wav", 0);
  set_result_("Render.Start", static_cast<int32_t>(0x80004005));
  render_->RenderStart();
  Settle();
  EXPECT_EQ(holds(), 0);
  reset_();
  render_->Init("a.wav", 0);
  render_->RenderStart();
  Settle();
  EXPECT_EQ(holds(), 1);
  render_->Init("b.wav", 0);
  Settle();
  EXPECT_EQ(holds(), 0);
  render_->RenderStart();
  Settle();
  EXPECT_EQ(holds(), 1);
  render_.reset();
  EXPECT_EQ(holds(), 0);
}

TEST_F(AudioRenderTest, DestructionHandlesAtMostOneQueuedCommandAndDrainsTheRest) {
  render_->Init("a.wav", 0);
  Settle();
  hold_("Render.Start");
  render_->RenderStart();
  ASSERT_EQ(wait_held_("Render.Start", 10000), 1);
  auto positions = std::make_shared<Values>();
  render_->RenderPause();
  render_->GetCurrentPosition(std::make_shared<PositionAnswer>(positions));
  render_->Init("b.wav", 1);
  render_->RenderStop();

  LogCapture log;
  testing::internal::CaptureStderr();
  std::thread destroyer([render = std::move(render_)]() mutable { render.reset(); });
  // The destructor has cleared the running flag once an end of playback is no longer logged.
  const bool cleared = WaitFor([&] {
    const size_t before = Tagged(log).size();
    push_end_(1);
    flush_();
    return Tagged(log).size() == before;
  });
  release_("Render.Start");
  destroyer.join();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cleared);

  std::vector<std::string> after_start;
  bool started = false;
  for (const std::string& line : Journal()) {
    if (started && line.rfind("Render#", 0) == 0) after_start.push_back(line);
    started = started || line == "Render#1.Start()";
  }
  EXPECT_EQ(after_start, (std::vector<std::string>{"Render#1.Release() -> 0"}));
  const auto journal = Journal();
  EXPECT_EQ(
      std::count(journal.begin(), journal.end(), "Factory#2.CreateInstance(null, IEngineRender)"),
      1);
  EXPECT_EQ(live_(kTestEngineRender), 0);
  EXPECT_EQ(live_(kTestEngineFactory), 1);  // the fixture's own
  // What the ends of playback posted finds the object gone and answers nothing.
  RunPostedTasks();
  EXPECT_EQ(positions->Get(), (std::vector<int32_t>{kDestroyed}));
  EXPECT_NE(err.find("[Veltrane][INFO][AudioRender] destructor: releasing resources\n"),
            std::string::npos);
  // The last end of playback printed this line and logged nothing.
  EXPECT_NE(err.find("[Veltrane][INFO][AudioRender] OnPlayEnd: in destructor, skip callback\n"),
            std::string::npos);
}

TEST_F(AudioRenderTest, DestructionRightAfterConstructionEnds) {
  // The loop thread may not have run yet when the destructor clears its flag.
  for (int i = 0; i < 20; ++i) {
    testing::internal::CaptureStderr();
    CreateAudioRender(FakeDispatcher()).reset();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[Veltrane][INFO][AudioRender] destructor: releasing resources\n";
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), line.size())), line);
  }
  EXPECT_EQ(live_(kTestEngineFactory), 2);  // the fixture's and render_'s
}

}  // namespace
