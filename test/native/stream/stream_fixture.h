// The common set-up of the engine units: one engine on a temporary folder, bound to a fake
// capture object, with every callback and log line recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/native/stream/stream_test_support.h"

class StreamEngineTest : public ::testing::Test {
 protected:
  // Creates, binds and attaches the recorders; `output_dir` defaults to the temporary folder.
  void Open(const StreamCaptureConfig& config, bool with_callbacks = true,
            const std::string& output_dir = "") {
    std::string dir = output_dir.empty() ? dir_.path() : output_dir;
    sc_ = StreamCapture_Create(dir.c_str(), &config);
    ASSERT_NE(sc_, nullptr);
    ASSERT_EQ(StreamCapture_Bindcapture(sc_, &capture_, nullptr), S_OK);
    if (with_callbacks) events_.Attach(sc_);
  }

  // Start, the PCM in buffers of `buffer_bytes`, Stop.
  void Record(const std::vector<uint8_t>& pcm, uint32_t buffer_bytes) {
    ASSERT_EQ(StreamCapture_Start(sc_), S_OK);
    capture_.PushInBuffers(pcm, buffer_bytes);
    ASSERT_EQ(StreamCapture_Stop(sc_), S_OK);
  }

  // The recording's chunk files concatenated in index order, as reported.
  std::vector<uint8_t> Concatenation() {
    std::vector<uint8_t> all;
    for (const auto& c : events_.chunks_) {
      std::vector<uint8_t> bytes = ReadFile(c.path);
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
  }

  void TearDown() override {
    StreamCapture_Destroy(sc_);
    sc_ = nullptr;
  }

  TempDir dir_;
  LogRecorder log_;
  FakeCapture capture_;
  EventRecorder events_;
  StreamCapture* sc_ = nullptr;
};
