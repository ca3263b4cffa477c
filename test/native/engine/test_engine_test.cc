// The test engine's scripting: journal, chosen results, pushed events and
// scripted values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "test/engine/test_engine_control.h"

namespace {

using engine_test::CaptureReceiver;
using engine_test::Engine;
using engine_test::RenderReceiver;

// Loads the test engine and looks up the functions that script it. Tests call the engine through
// its ordinary interfaces and use these pointers to choose results, push events and read the
// journal.
class TestEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(engine_test::TestEnginePath());
    ASSERT_NE(engine_->factory, nullptr);
    reset_ = engine_->Symbol<TestEngine_ResetFn>("TestEngine_Reset");
    set_result_ = engine_->Symbol<TestEngine_SetResultFn>("TestEngine_SetResult");
    clear_result_ = engine_->Symbol<TestEngine_ClearResultFn>("TestEngine_ClearResult");
    journal_ = engine_->Symbol<TestEngine_JournalFn>("TestEngine_Journal");
    clear_journal_ = engine_->Symbol<TestEngine_ClearJournalFn>("TestEngine_ClearJournal");
    live_ = engine_->Symbol<TestEngine_LiveObjectsFn>("TestEngine_LiveObjects");
    latest_ = engine_->Symbol<TestEngine_LatestObjectFn>("TestEngine_LatestObject");
    push_pcm_ = engine_->Symbol<TestEngine_PushPcmFn>("TestEngine_PushPcm");
    push_event_ = engine_->Symbol<TestEngine_PushDeviceEventFn>("TestEngine_PushDeviceEvent");
    push_end_ = engine_->Symbol<TestEngine_PushPlayEndFn>("TestEngine_PushPlayEnd");
    push_render_event_ =
        engine_->Symbol<TestEngine_PushRenderEventFn>("TestEngine_PushRenderEvent");
    flush_ = engine_->Symbol<TestEngine_FlushFn>("TestEngine_Flush");
    set_wave_ = engine_->Symbol<TestEngine_SetWaveBufferFn>("TestEngine_SetWaveBuffer");
    set_position_ = engine_->Symbol<TestEngine_SetPositionFn>("TestEngine_SetPosition");
    set_duration_ = engine_->Symbol<TestEngine_SetDurationFn>("TestEngine_SetDuration");
    ASSERT_NE(set_duration_, nullptr);
    // Tests rely on a clean start: they expect the first object to be number 1 and operations to
    // succeed until told otherwise.
    reset_();
  }
  // Runs after a failed ASSERT too, and before `engine_` is destroyed, so chosen results do not
  // reach the next test.
  void TearDown() override { reset_(); }

  // The journal without reference counting lines.
  std::vector<std::string> Calls() { return engine_test::JournalLines(journal_); }

  std::unique_ptr<Engine> engine_;
  // Typed pointers into the library that `engine_` loaded, filled in by SetUp; they must not be
  // called once it is unloaded.
  TestEngine_ResetFn reset_;
  TestEngine_SetResultFn set_result_;
  TestEngine_ClearResultFn clear_result_;
  TestEngine_JournalFn journal_;
  TestEngine_ClearJournalFn clear_journal_;
  TestEngine_LiveObjectsFn live_;
  TestEngine_LatestObjectFn latest_;
  TestEngine_PushPcmFn push_pcm_;
  TestEngine_PushDeviceEventFn push_event_;
  TestEngine_PushPlayEndFn push_end_;
  TestEngine_PushRenderEventFn push_render_event_;
  TestEngine_FlushFn flush_;
  TestEngine_SetWaveBufferFn set_wave_;
  TestEngine_SetPositionFn set_position_;
  TestEngine_SetDurationFn set_duration_;
};

TEST_F(TestEngine, JournalListsEveryCallWithItsArguments) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  CaptureReceiver receiver;
  // The results are ignored on purpose, as only the journal matters here.
  capture->Init(0);
  capture->SetOutputFormat(48000, 2);
  capture->SetOutPutFile("/tmp/a b.silk", kEngineFileSilk);
  capture->SetCallBack(&receiver);
  capture->SetCallBack(nullptr);
  render->SetVolume(0.25f);
  // A negative position is recorded as given: the test engine passes on what the caller sent
  // instead of judging it.
  render->SetCurrentPosition(-3);
  render->Pause();

  // Objects are numbered per class, so the first capture and the first render are both #1. A
  // callback is noted only as present or null, because an address would differ between runs.
  const std::vector<std::string> expected = {
      "Factory#1.CreateInstance(null, IEngineCapture)",
      "Factory#1.CreateInstance(null, IEngineRender)",
      "Capture#1.Init(0)",
      "Capture#1.SetOutputFormat(48000, 2)",
      "Capture#1.SetOutPutFile(\"/tmp/a b.silk\", 2)",
      "Capture#1.SetCallBack(receiver)",
      "Capture#1.SetCallBack(null)",
      "Render#1.SetVolume(0.25)",
      "Render#1.SetCurrentPosition(-3)",
      "Render#1.Pause()",
  };
  // Compares order as well as content, and runs before the Release calls below.
  EXPECT_EQ(Calls(), expected);
  capture->Release();
  render->Release();
}

TEST_F(TestEngine, LastReleaseFreesTheObject) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  EXPECT_EQ(live_(kTestEngineCapture), 1);
  EXPECT_EQ(latest_(kTestEngineCapture), 1);
  // The count goes from one to two and back, so the first Release must leave the object alive and
  // only the second frees it.
  capture->AddRef();
  capture->Release();
  EXPECT_EQ(live_(kTestEngineCapture), 1);
  capture->Release();
  EXPECT_EQ(live_(kTestEngineCapture), 0);
  // With no capture left, the latest number falls back to 0.
  EXPECT_EQ(latest_(kTestEngineCapture), 0);
  EXPECT_EQ(push_pcm_(1, nullptr, 0, 0, 0), -1);  // Gone objects take no pushes.
}

TEST_F(TestEngine, AnyOperationReturnsTheChosenResult) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  uint8_t* wave = nullptr;
  uint32_t length = 0;
  int32_t value = 0;
  // Pairs the name under which a result is chosen with the call it must affect, so a misspelt or
  // unconnected name fails on its own line.
  const struct {
    const char* op;
    std::function<HRESULT()> call;
  } cases[] = {
      {"Capture.Init", [&] { return capture->Init(1); }},
      {"Capture.Start", [&] { return capture->Start(); }},
      {"Capture.Stop", [&] { return capture->Stop(); }},
      {"Capture.SetOutputFormat", [&] { return capture->SetOutputFormat(16000, 1); }},
      {"Capture.AttachCallBack", [&] { return capture->AttachCallBack(nullptr); }},
      {"Capture.SetCallBack", [&] { return capture->SetCallBack(nullptr); }},
      {"Capture.SetOutPutFile", [&] { return capture->SetOutPutFile("x.wav", 1); }},
      {"Capture.GetWaveBuffer", [&] { return capture->GetWaveBuffer(&wave, &length); }},
      {"Render.InitFromFile", [&] { return render->InitFromFile("x.wav", 1); }},
      {"Render.Start", [&] { return render->Start(); }},
      {"Render.Stop", [&] { return render->Stop(); }},
      {"Render.SetCallBack", [&] { return render->SetCallBack(nullptr); }},
      {"Render.SetVolume", [&] { return render->SetVolume(1.0f); }},
      {"Render.GetDuration", [&] { return render->GetDuration(&value); }},
      {"Render.GetCurrentPosition", [&] { return render->GetCurrentPosition(&value); }},
      {"Render.SetCurrentPosition", [&] { return render->SetCurrentPosition(1); }},
      {"Render.Pause", [&] { return render->Pause(); }},
  };
  // Each operation is called three times: with the default, with the chosen result, and after
  // clearing. The last call shows that a chosen result stays until cleared and then leaves no
  // trace.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), S_OK) << c.op;
    set_result_(c.op, E_ACCESSDENIED);
    EXPECT_EQ(c.call(), E_ACCESSDENIED) << c.op;
    clear_result_(c.op);
    EXPECT_EQ(c.call(), S_OK) << c.op;
  }
  auto set_times = engine_->Symbol<TestEngine_SetResultTimesFn>("TestEngine_SetResultTimes");
  // Limits the chosen result to two calls; the third succeeds without any clearing.
  set_times("Capture.Start", E_FAIL, 2);
  EXPECT_EQ(capture->Start(), E_FAIL);
  EXPECT_EQ(capture->Start(), E_FAIL);
  EXPECT_EQ(capture->Start(), S_OK);
  set_result_("Capture.QueryInterface", E_UNEXPECTED);
  // Starts out non-null by pointing at itself, so the check below sees whether the failing call
  // really clears it. COM requires QueryInterface to do so on failure.
  void* object = &object;
  EXPECT_EQ(capture->QueryInterface(kIidEngineCapture, &object), E_UNEXPECTED);
  EXPECT_EQ(object, nullptr);
  capture->Release();
  render->Release();
}

TEST_F(TestEngine, PushedPcmArrivesInOrderOnTheObjectsThread) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  CaptureReceiver receiver;
  capture->AttachCallBack(&receiver);
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // The sizes add up to 1 + 0 + 3 + 99995 + 1 = 100000, the whole array. The empty push must
  // arrive as a call of its own, and the large one must not be split.
  const uint32_t sizes[] = {1, 0, 3, 99999 - 4, 1};

  size_t at = 0;
  for (uint32_t size : sizes) {
    EXPECT_EQ(push_pcm_(latest_(kTestEngineCapture), bytes.data() + at, size, 5, 6), 0);
    at += size;
  }
  push_event_(latest_(kTestEngineCapture), 7, 1);
  // Delivery happens on another thread, so the receiver is read only after the flush has let the
  // queued pushes through.
  flush_();

  EXPECT_EQ(receiver.Sizes(), std::vector<uint32_t>(std::begin(sizes), std::end(sizes)));
  EXPECT_EQ(receiver.Bytes(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + at));
  EXPECT_EQ(receiver.Events(), (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
  // Callbacks must not run on the thread that pushes, so code under test meets the same threading
  // as with a callback from a worker.
  EXPECT_NE(receiver.Thread(), std::this_thread::get_id());
  capture->Release();
}

TEST_F(TestEngine, RenderEventsAndScriptedValues) {
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  int32_t value = 42;
  render->GetCurrentPosition(&value);
  EXPECT_EQ(value, 42);  // Left unchanged until scripted.
  // Scripted values take no object number, unlike the pushes below.
  set_position_(1500);
  // A negative duration is handed out unchanged, which lets tests feed odd values to the caller.
  set_duration_(-2);
  render->GetCurrentPosition(&value);
  EXPECT_EQ(value, 1500);
  render->GetDuration(&value);
  EXPECT_EQ(value, -2);

  push_render_event_(latest_(kTestEngineRender), 9);
  push_end_(latest_(kTestEngineRender));
  flush_();
  // Reading the receiver has to wait for the flush, as both events are only queued by the pushes.
  EXPECT_EQ(receiver.RenderEvents(), std::vector<uint32_t>{9});
  EXPECT_EQ(receiver.PlayEnds(), 1);
  render->Release();
}

TEST_F(TestEngine, WaveBufferIsScripted) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  // Points at itself to be non-null, so the null expected below must have been written by the
  // call.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&buffer);
  uint32_t length = 9;
  capture->GetWaveBuffer(&buffer, &length);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0u);
  const uint8_t wave[] = {0xFF, 0x00, 0x7F};
  set_wave_(wave, 3);
  capture->GetWaveBuffer(&buffer, &length);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), std::vector<uint8_t>(wave, wave + 3));
  set_wave_(nullptr, 4);  // A null pointer with a length, as a faulty engine might give.
  capture->GetWaveBuffer(&buffer, &length);
  EXPECT_EQ(buffer, nullptr);
  // The length is reported as scripted although there is no data, so nothing may be read through
  // `buffer` here.
  EXPECT_EQ(length, 4u);
  capture->Release();
}

TEST_F(TestEngine, AHeldOperationWaitsUntilReleasedOrReset) {
  auto hold = engine_->Symbol<TestEngine_HoldFn>("TestEngine_Hold");
  auto wait_held = engine_->Symbol<TestEngine_WaitHeldFn>("TestEngine_WaitHeld");
  auto release = engine_->Symbol<TestEngine_ReleaseFn>("TestEngine_Release");
  ASSERT_NE(release, nullptr);
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  // With a waiting time of 0 this is a plain query: 0 means that no call is being held.
  EXPECT_EQ(wait_held("Render.Start", 0), 0);
  hold("Render.Start");
  // The held call blocks its caller, so it needs a thread of its own while the test goes on.
  std::thread first([&] { render->Start(); });
  // Makes sure the thread has reached the hold before Pause is tried; otherwise Pause might simply
  // run first and prove nothing.
  ASSERT_EQ(wait_held("Render.Start", 10000), 1);
  render->Pause();  // other operations go on
  release("Render.Start");
  // Returns only once the released Start has finished, so the query that follows cannot still find
  // it held.
  first.join();
  EXPECT_EQ(wait_held("Render.Start", 0), 0);

  hold("Render.Stop");
  std::thread second([&] { render->Stop(); });
  ASSERT_EQ(wait_held("Render.Stop", 10000), 1);
  // The reset alone has to free the waiting call; no release is given, and the join below depends
  // on it.
  reset_();
  second.join();
  render->Stop();  // not held after the reset
  render->Release();
}

}  // namespace
