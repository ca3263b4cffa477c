// The common set-up of the stream capture object's units: the test engine beside the unit
// executable (where the object loads its engine from), its control functions, a stand-in
// dispatcher whose tasks the test runs, and listeners that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native/engine_loader.h"
#include "test/native/engine/engine_test_util.h"
#include "test/native/module/manual_dispatcher.h"
#include "native/audio_stream_capture.h"
#include "test/native/stream/stream_test_support.h"
#include "test/engine/test_engine_control.h"

namespace voice {

struct Chunk {
  std::string path;
  int32_t index, offset, file_size, duration_ms, start_ms, end_ms, is_last;
};

// Receives every kind of event and keeps their order as "chunk#i", "wave#i", "device:e,i".
class Recorder : public voice::IAudioAddonStreamChunkListener,
                 public voice::IAudioAddonStreamWaveListener,
                 public voice::IAudioAddonStreamDeviceEventListener {
 public:
  void OnChunkReady(const std::string& path, int32_t chunk_index, int32_t offset, int32_t file_size,
                    int32_t duration_ms, int32_t start_ms, int32_t end_ms,
                    int32_t is_last) override {
    chunks.push_back(
        {path, chunk_index, offset, file_size, duration_ms, start_ms, end_ms, is_last});
    order.push_back("chunk#" + std::to_string(chunk_index));
  }
  void OnWaveReady(int32_t index, const std::vector<uint8_t>& values) override {
    waves.push_back(values);
    order.push_back("wave#" + std::to_string(index));
  }
  void OnDeviceEvent(int32_t event, int32_t is_input) override {
    order.push_back("device:" + std::to_string(event) + "," + std::to_string(is_input));
  }

  std::vector<Chunk> chunks;
  std::vector<std::vector<uint8_t>> waves;
  std::vector<std::string> order;
};

class StreamCaptureObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = XLoadLibrary(engine_test::AsX(engine_test::Utf16(EnginePath())));
    ASSERT_NE(control_, nullptr);
    reset_ = Fn<TestEngine_ResetFn>("TestEngine_Reset");
    set_result_ = Fn<TestEngine_SetResultFn>("TestEngine_SetResult");
    clear_result_ = Fn<TestEngine_ClearResultFn>("TestEngine_ClearResult");
    journal_ = Fn<TestEngine_JournalFn>("TestEngine_Journal");
    clear_journal_ = Fn<TestEngine_ClearJournalFn>("TestEngine_ClearJournal");
    latest_ = Fn<TestEngine_LatestObjectFn>("TestEngine_LatestObject");
    live_ = Fn<TestEngine_LiveObjectsFn>("TestEngine_LiveObjects");
    push_pcm_ = Fn<TestEngine_PushPcmFn>("TestEngine_PushPcm");
    push_event_ = Fn<TestEngine_PushDeviceEventFn>("TestEngine_PushDeviceEvent");
    flush_ = Fn<TestEngine_FlushFn>("TestEngine_Flush");
    ASSERT_NE(flush_, nullptr);
    reset_();
    dispatcher_ = voice::ManualJsDispatcher::Make();
    recorder_ = std::make_shared<Recorder>();
  }
  void TearDown() override {
    capture_.reset();
    dispatcher_->RunAll();
    reset_();
    XFreeLibrary(&control_);
  }

  static std::string EnginePath() { return engine_test::BesideTests(ENGINE_LIBRARY_FILE); }

  template <class F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(XGetProcAddress(control_, name));
  }

  // A new object with the recorder as every listener; the journal starts after it.
  void Create() {
    capture_ = voice::CreateAudioStreamCapture(dispatcher_);
    capture_->SetChunkListener(recorder_);
    capture_->SetWaveListener(recorder_);
    capture_->SetDeviceEventListener(recorder_);
    clear_journal_();
  }

  // Create, then Init on the temporary folder at 16000 Hz mono and Start with no extra file.
  void CreateRecording() {
    Create();
    ASSERT_TRUE(capture_->Init(dir_.path(), 16000, 1));
    ASSERT_TRUE(capture_->Start(1, "", 0));
  }

  int32_t CaptureId() { return latest_(kTestEngineCapture); }

  // Delivers `ms` of speech in 10 ms buffers from the capture object's own thread, then runs
  // the tasks they posted.
  void PushSpeech(uint32_t ms, uint32_t seed = 1) {
    const std::vector<uint8_t> pcm = SpeechPcm(ms, 16000, 1, seed);
    for (size_t at = 0; at < pcm.size(); at += 320) {
      ASSERT_EQ(push_pcm_(CaptureId(), pcm.data() + at, 320, 0, 0), 0);
    }
    flush_();
    dispatcher_->RunAll();
  }

  // The journal of engine calls without reference counting.
  std::vector<std::string> Calls() { return engine_test::JournalLines(journal_); }

  // The log lines at `level` (for example "ERROR") of the tag StreamCapture.
  static std::vector<std::string> Lines(engine_test::LogCapture& log, const std::string& level) {
    std::vector<std::string> out;
    const std::string head = level + " [StreamCapture] ";
    for (const std::string& line : log.Lines()) {
      if (line.compare(0, head.size(), head) == 0) out.push_back(line.substr(head.size()));
    }
    return out;
  }

  XHandle control_ = nullptr;
  TestEngine_ResetFn reset_ = nullptr;
  TestEngine_SetResultFn set_result_ = nullptr;
  TestEngine_ClearResultFn clear_result_ = nullptr;
  TestEngine_JournalFn journal_ = nullptr;
  TestEngine_ClearJournalFn clear_journal_ = nullptr;
  TestEngine_LatestObjectFn latest_ = nullptr;
  TestEngine_LiveObjectsFn live_ = nullptr;
  TestEngine_PushPcmFn push_pcm_ = nullptr;
  TestEngine_PushDeviceEventFn push_event_ = nullptr;
  TestEngine_FlushFn flush_ = nullptr;

  TempDir dir_;
  std::shared_ptr<voice::ManualJsDispatcher> dispatcher_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<voice::IAudioAddonStreamCapture> capture_;
};

}  // namespace voice
