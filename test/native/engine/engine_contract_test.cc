// The engine contract, checked against the reference engine and the test
// engine alike: both are loaded by path and driven through the interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test/native/engine/engine_test_util.h"
#include "test/engine/test_engine_control.h"
#include "engine/wav_file.h"

namespace {

using engine_test::CaptureReceiver;
using engine_test::Engine;
using engine_test::RenderReceiver;
using engine_test::ScopedEnv;
using engine_test::TempDir;
using engine_test::WaitFor;

constexpr GUID kUnknownIid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<int16_t> Ramp(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 37 - 20000);
  return samples;
}

// How a test makes each engine deliver PCM and end a playback.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string Path() const = 0;
  // Sets up the environment before objects are created.
  virtual void Prepare(const TempDir& dir, const std::vector<int16_t>& pcm) = 0;
  // Makes `capture`, set to 16000 Hz mono, deliver `pcm`.
  virtual void DeliverPcm(Engine& engine, IEngineCapture* capture,
                          const std::vector<int16_t>& pcm) = 0;
  // Returns once `capture`, started by DeliverPcm, has gone on to process more audio.
  virtual void ProcessMore(Engine& engine, IEngineCapture* capture) = 0;
  // Makes `render` report the end of a playback once.
  virtual void PlayToEnd(Engine& engine, IEngineRender* render) = 0;
  // Returns once every event the engine was made to report so far has been reported.
  virtual void Settle(Engine&) {}
};

class ReferenceDriver : public Driver {
 public:
  std::string Path() const override { return engine_test::ReferenceEnginePath(); }
  void Prepare(const TempDir& dir, const std::vector<int16_t>& pcm) override {
    wav_ = dir.File("source.wav");
    WavWriter writer;
    ASSERT_TRUE(writer.Open(wav_, 16000, 1));
    ASSERT_TRUE(writer.Write(pcm.data(), pcm.size()));
    ASSERT_TRUE(writer.Close());
    source_ = std::make_unique<ScopedEnv>("VELTRANE_CAPTURE_SOURCE", ("file:" + wav_).c_str());
    pace_ = std::make_unique<ScopedEnv>("VELTRANE_PACE", "fast");
    sink_ = std::make_unique<ScopedEnv>("VELTRANE_RENDER_SINK", "null");
  }
  void DeliverPcm(Engine&, IEngineCapture* capture, const std::vector<int16_t>&) override {
    ASSERT_EQ(capture->Start(), S_OK);
  }
  // The wave buffer gains a value per 10 ms of audio processed: five more are 50 ms.
  void ProcessMore(Engine&, IEngineCapture* capture) override {
    const uint32_t from = WaveValues(capture);
    ASSERT_TRUE(WaitFor([&] { return WaveValues(capture) >= from + 5; }));
  }
  void PlayToEnd(Engine&, IEngineRender* render) override {
    ASSERT_EQ(render->InitFromFile(wav_.c_str(), kEngineFileWav), S_OK);
    ASSERT_EQ(render->Start(), S_OK);
  }

 private:
  static uint32_t WaveValues(IEngineCapture* capture) {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    capture->GetWaveBuffer(&buffer, &length);
    return length;
  }

  std::string wav_;
  std::unique_ptr<ScopedEnv> source_, pace_, sink_;
};

class TestEngineDriver : public Driver {
 public:
  std::string Path() const override { return engine_test::TestEnginePath(); }
  void Prepare(const TempDir&, const std::vector<int16_t>&) override {}
  void DeliverPcm(Engine& engine, IEngineCapture*, const std::vector<int16_t>& pcm) override {
    auto latest = engine.Symbol<TestEngine_LatestObjectFn>("TestEngine_LatestObject");
    auto push = engine.Symbol<TestEngine_PushPcmFn>("TestEngine_PushPcm");
    // Buffers of uneven sizes, as a device may deliver them.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    for (size_t at = 0, step = 2; at < total; at += step, step = step * 3 % 1001 + 2) {
      ASSERT_EQ(push(latest(kTestEngineCapture), bytes + at,
                     static_cast<uint32_t>(std::min(step, total - at)), 0, 0),
                0);
    }
  }
  // Another buffer, delivered (or dropped) by the time the flush returns.
  void ProcessMore(Engine& engine, IEngineCapture* capture) override {
    DeliverPcm(engine, capture, std::vector<int16_t>(160, 1));
    Settle(engine);
  }
  void PlayToEnd(Engine& engine, IEngineRender*) override {
    auto latest = engine.Symbol<TestEngine_LatestObjectFn>("TestEngine_LatestObject");
    auto push = engine.Symbol<TestEngine_PushPlayEndFn>("TestEngine_PushPlayEnd");
    ASSERT_EQ(push(latest(kTestEngineRender)), 0);
  }
  void Settle(Engine& engine) override { engine.Symbol<TestEngine_FlushFn>("TestEngine_Flush")(); }
};

class EngineContract : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "reference")
      driver_ = std::make_unique<ReferenceDriver>();
    else
      driver_ = std::make_unique<TestEngineDriver>();
    driver_->Prepare(dir_, pcm_);
    engine_ = std::make_unique<Engine>(driver_->Path());
    ASSERT_NE(engine_->factory, nullptr);
  }

  TempDir dir_;
  std::vector<int16_t> pcm_ = Ramp(16000 / 2 + 77);  // Half a second and a bit.
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<Engine> engine_;
};

TEST_P(EngineContract, FactoryHandsOutCaptureAndRenderObjects) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(render, nullptr);

  void* same = nullptr;
  EXPECT_EQ(capture->QueryInterface(kIidEngineCapture, &same), S_OK);
  EXPECT_EQ(same, capture);
  capture->Release();
  EXPECT_EQ(render->QueryInterface(kIidUnknown, &same), S_OK);
  EXPECT_EQ(same, static_cast<IUnknown*>(render));
  render->Release();
  void* factory = nullptr;
  EXPECT_EQ(engine_->factory->QueryInterface(kIidClassFactory, &factory), S_OK);
  EXPECT_EQ(factory, engine_->factory);
  engine_->factory->Release();

  EXPECT_EQ(capture->Release(), 0u);
  EXPECT_EQ(render->Release(), 0u);
}

TEST_P(EngineContract, UnknownIdsAreRefused) {
  void* object = &object;
  EXPECT_EQ(engine_->get_class_object(kClsidEngine, kUnknownIid, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  object = &object;
  EXPECT_EQ(engine_->get_class_object(kUnknownIid, kIidClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = &object;
  EXPECT_EQ(engine_->factory->CreateInstance(nullptr, kUnknownIid, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  object = &object;
  EXPECT_EQ(engine_->factory->CreateInstance(engine_->factory, kIidEngineCapture, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  ASSERT_NE(capture, nullptr);
  object = &object;
  EXPECT_EQ(capture->QueryInterface(kIidEngineRender, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(capture->Release(), 0u);
}

TEST_P(EngineContract, ReferenceCountsCountUpAndDown) {
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->AddRef(), 2u);
  EXPECT_EQ(render->AddRef(), 3u);
  EXPECT_EQ(render->Release(), 2u);
  EXPECT_EQ(render->Release(), 1u);
  EXPECT_EQ(render->Release(), 0u);
}

TEST_P(EngineContract, CaptureDeliversThePcmOnAnEngineThread) {
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  ASSERT_NE(capture, nullptr);
  CaptureReceiver receiver;
  ASSERT_EQ(capture->Init(1), S_OK);
  ASSERT_EQ(capture->SetOutputFormat(16000, 1), S_OK);
  ASSERT_EQ(capture->SetCallBack(&receiver), S_OK);

  driver_->DeliverPcm(*engine_, capture, pcm_);
  const size_t expected = pcm_.size() * 2;
  EXPECT_TRUE(WaitFor([&] { return receiver.Bytes().size() >= expected; }));
  capture->Stop();

  const auto bytes = receiver.Bytes();
  ASSERT_EQ(bytes.size(), expected);
  EXPECT_EQ(std::memcmp(bytes.data(), pcm_.data(), expected), 0);
  EXPECT_NE(receiver.Thread(), std::this_thread::get_id());
  capture->Release();
}

TEST_P(EngineContract, DetachedReceiverIsNeverCalledAgain) {
  // At a device's pace the recording is still running when the receiver goes.
  ScopedEnv pace("VELTRANE_PACE", "realtime");
  auto* capture = engine_->Create<IEngineCapture>(kIidEngineCapture);
  ASSERT_NE(capture, nullptr);
  CaptureReceiver receiver;
  capture->Init(1);
  capture->SetOutputFormat(16000, 1);
  // One receiver slot: what AttachCallBack set, SetCallBack(null) clears.
  capture->AttachCallBack(&receiver);
  driver_->DeliverPcm(*engine_, capture, pcm_);
  EXPECT_TRUE(WaitFor([&] { return !receiver.Sizes().empty(); }));

  capture->SetCallBack(nullptr);
  const size_t calls = receiver.Sizes().size();
  driver_->ProcessMore(*engine_, capture);
  EXPECT_EQ(receiver.Sizes().size(), calls);
  capture->Stop();
  capture->Release();
}

TEST_P(EngineContract, PlaybackEndIsReportedOnceFromAnEngineThread) {
  auto* render = engine_->Create<IEngineRender>(kIidEngineRender);
  ASSERT_NE(render, nullptr);
  RenderReceiver receiver;
  render->SetCallBack(&receiver);
  driver_->PlayToEnd(*engine_, render);
  EXPECT_TRUE(WaitFor([&] { return receiver.PlayEnds() > 0; }));
  EXPECT_NE(receiver.Thread(), std::this_thread::get_id());
  // A second playback to another receiver: whatever the first still had to report would
  // reach the first receiver before the swap, or the second beside its own end.
  RenderReceiver next;
  render->SetCallBack(&next);
  driver_->PlayToEnd(*engine_, render);
  EXPECT_TRUE(WaitFor([&] { return next.PlayEnds() > 0; }));
  render->Stop();
  driver_->Settle(*engine_);
  EXPECT_EQ(receiver.PlayEnds(), 1);
  EXPECT_EQ(next.PlayEnds(), 1);
  render->Release();
}

INSTANTIATE_TEST_SUITE_P(BothEngines, EngineContract, ::testing::Values("reference", "test"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
