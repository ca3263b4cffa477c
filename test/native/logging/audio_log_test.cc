/*
 * Checks the logger through its two outputs: the text it prints on standard error and the records
 * it hands to a callback. Tests set the level or trace id, log through Printed, and compare the
 * captured line with an exact string or look at what Collect appended to records_. The logger's
 * settings outlive a single test, so the fixture resets them before and after each one. The
 * concurrency test captures the output of several threads itself and checks it line by line.
 */
#include "logging/audio_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Record {
  AudioLogLevel level;
  std::string tag;
  std::string trace_id;
  std::string message;
};

// Copies the strings, so a record stays valid after the call. A std::string cannot be built from
// null, so this relies on the logger passing "" for a missing tag or trace id.
void Collect(AudioLogLevel level, const char* tag, const char* traceId, const char* message,
             void* user) {
  static_cast<std::vector<Record>*>(user)->push_back({level, tag, traceId, message});
}

// Each test starts from the defaults and collects what the record callback receives.
class AudioLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioLogSetLevel(AUDIO_LOG_INFO);
    AudioLogSetTraceId(nullptr);
    AudioLogSetCallback(Collect, &records_);
  }
  void TearDown() override {
    // The logger holds a pointer to records_, which dies with the fixture, so the callback has to
    // be detached here.
    AudioLogSetCallback(nullptr, nullptr);
    AudioLogSetTraceId(nullptr);
    AudioLogSetLevel(AUDIO_LOG_INFO);
  }

  // What one call prints on standard error.
  template <class... Args>
  std::string Printed(AudioLogLevel level, const char* tag, const char* format, Args... args) {
    // The record callback runs during the capture too, so one call yields both the returned line
    // and, if a callback is set, an entry in records_.
    testing::internal::CaptureStderr();
    AudioLogPrint(level, tag, format, args...);
    return testing::internal::GetCapturedStderr();
  }

  std::vector<Record> records_;
};

TEST_F(AudioLogTest, LinesHaveTwoBracketedFieldsWithoutTraceIdAndThreeWithOne) {
  // An empty trace id prints like none at all, a null tag keeps its empty brackets, and the
  // out-of-range level 9 prints as UNKNOWN.
  struct Case {
    const char* trace_id;
    AudioLogLevel level;
    const char* tag;
    const char* expected;
  } cases[] = {
      {nullptr, AUDIO_LOG_INFO, "AudioCapture", "[Veltrane][INFO][AudioCapture] n=7\n"},
      {"", AUDIO_LOG_WARN, "AudioRender", "[Veltrane][WARN][AudioRender] n=7\n"},
      {"t-1", AUDIO_LOG_ERROR, "StreamCapture", "[Veltrane][ERROR][StreamCapture][t-1] n=7\n"},
      {"t-1", AUDIO_LOG_INFO, nullptr, "[Veltrane][INFO][][t-1] n=7\n"},
      {nullptr, AUDIO_LOG_ERROR, nullptr, "[Veltrane][ERROR][] n=7\n"},
      {nullptr, static_cast<AudioLogLevel>(9), "X", "[Veltrane][UNKNOWN][X] n=7\n"},
  };
  for (const Case& c : cases) {
    AudioLogSetTraceId(c.trace_id);
    EXPECT_EQ(Printed(c.level, c.tag, "n=%d", 7), c.expected);
  }
}

TEST_F(AudioLogTest, RecordCallbackGetsTheSameFieldsAsTheLine) {
  AudioLogSetTraceId("abc");
  Printed(AUDIO_LOG_WARN, nullptr, "%s-%d", "x", 3);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, AUDIO_LOG_WARN);
  EXPECT_EQ(records_[0].tag, "");
  EXPECT_EQ(records_[0].trace_id, "abc");
  EXPECT_EQ(records_[0].message, "x-3");
}

TEST_F(AudioLogTest, LevelsBelowTheMinimumAndLevelNonePrintAndForwardNothing) {
  struct Case {
    int32_t minimum;
    AudioLogLevel level;
    bool passes;
  } cases[] = {
      {AUDIO_LOG_INFO, AUDIO_LOG_DEBUG, false}, {AUDIO_LOG_INFO, AUDIO_LOG_INFO, true},
      {AUDIO_LOG_INFO, AUDIO_LOG_ERROR, true},  {AUDIO_LOG_DEBUG, AUDIO_LOG_DEBUG, true},
      {AUDIO_LOG_ERROR, AUDIO_LOG_WARN, false}, {AUDIO_LOG_NONE, AUDIO_LOG_ERROR, false},
  };
  for (const Case& c : cases) {
    // Records pile up across cases, so the count of 0 or 1 below holds only after clearing.
    records_.clear();
    AudioLogSetLevel(c.minimum);
    std::string line = Printed(c.level, "T", "m");
    EXPECT_EQ(!line.empty(), c.passes) << c.minimum << " " << c.level;
    EXPECT_EQ(records_.size(), c.passes ? 1u : 0u) << c.minimum << " " << c.level;
  }
}

TEST_F(AudioLogTest, FilteredRecordsDoNotEvaluateTheirArguments) {
  int evaluated = 0;
  // Called directly because Printed is a function: its arguments would be evaluated before the
  // level is checked.
  AudioLogPrint(AUDIO_LOG_DEBUG, "T", "%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

TEST_F(AudioLogTest, MessagesAreCutAt2047Bytes) {
  std::string longer(3000, 'a');
  // Index 2046 is the 2047th byte, the last one kept, so the 'b' must end the message; a cut one
  // byte earlier would lose it.
  longer[2046] = 'b';
  std::string line = Printed(AUDIO_LOG_INFO, "T", "%s", longer.c_str());
  EXPECT_EQ(line, "[Veltrane][INFO][T] " + std::string(2046, 'a') + "b\n");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].message.size(), 2047u);

  std::string exact(2047, 'c');
  records_.clear();
  Printed(AUDIO_LOG_INFO, "T", "%s", exact.c_str());
  EXPECT_EQ(records_[0].message, exact);
}

TEST_F(AudioLogTest, TheCutMaySplitAMultiByteCharacter) {
  std::string text(2046, 'a');
  text += "\xE4\xB8\xAD";  // a three-byte character across the limit
  Printed(AUDIO_LOG_INFO, "T", "%s", text.c_str());
  ASSERT_EQ(records_.size(), 1u);
  // 2046 + 3 bytes make 2049, so the cut at 2047 keeps just the first byte of the character.
  EXPECT_EQ(records_[0].message, std::string(2046, 'a') + "\xE4");
}

TEST_F(AudioLogTest, LongTraceIdsAndTagsPrintWholeAndReachTheCallback) {
  std::string trace(300, 't');
  // Longer than the 2047-byte message limit, which shows that the cut applies to the message
  // alone.
  std::string tag(5000, 'g');
  AudioLogSetTraceId(trace.c_str());
  EXPECT_EQ(Printed(AUDIO_LOG_WARN, tag.c_str(), "n=%d", 7),
            "[Veltrane][WARN][" + tag + "][" + trace + "] n=7\n");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].trace_id, trace);
  EXPECT_EQ(records_[0].tag, tag);
}

// Concurrent lines, short ones and ones longer than any line buffer, never interleave.
TEST_F(AudioLogTest, ConcurrentLinesArriveWhole) {
  // Collect appends to records_ without a lock, so it is detached before several threads log.
  AudioLogSetCallback(nullptr, nullptr);
  const int kThreads = 4;
  const int kLines = 200;
  std::vector<std::string> tags;
  // Threads 0 and 2 get 6000-byte tags of 'a' and 'c', threads 1 and 3 get "bbb" and "ddd"; the
  // letter identifies the thread.
  for (int t = 0; t < kThreads; ++t)
    tags.emplace_back(t % 2 == 0 ? 6000 : 3, static_cast<char>('a' + t));
  testing::internal::CaptureStderr();
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&tags, t] {
      for (int i = 0; i < kLines; ++i)
        AudioLogPrint(AUDIO_LOG_INFO, tags[t].c_str(), "%d:%d", t, i);
    });
  }
  for (std::thread& th : pool) th.join();
  std::istringstream printed(testing::internal::GetCapturedStderr());
  // Threads may interleave whole lines in any order, but each thread's own numbers must rise from
  // 0 without gaps.
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(printed, line)) {
    ++count;
    // "[Veltrane][INFO][" is 17 characters, so index 17 is the tag's first letter: 'b' gives
    // thread 1. A shorter line gives -1 and fails before tags is indexed.
    int t = line.size() > 17 ? line[17] - 'a' : -1;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    ASSERT_EQ(line, "[Veltrane][INFO][" + tags[t] + "] " + std::to_string(t) + ":" +
                        std::to_string(next[t]));
    ++next[t];
  }
  // Catches lines missing from the end of a thread's run, which the per-line checks cannot notice.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(AudioLogTest, EmptyTraceIdClearsIt) {
  AudioLogSetTraceId("abc");
  AudioLogSetTraceId("");
  EXPECT_EQ(Printed(AUDIO_LOG_INFO, "T", "m"), "[Veltrane][INFO][T] m\n");
}

TEST_F(AudioLogTest, GetLevelReturnsWhatWasSet) {
  EXPECT_EQ(AudioLogGetLevel(), AUDIO_LOG_INFO);
  AudioLogSetLevel(AUDIO_LOG_NONE);
  EXPECT_EQ(AudioLogGetLevel(), AUDIO_LOG_NONE);
}

TEST_F(AudioLogTest, ClearedCallbackStillPrints) {
  AudioLogSetCallback(nullptr, nullptr);
  EXPECT_EQ(Printed(AUDIO_LOG_INFO, "T", "m"), "[Veltrane][INFO][T] m\n");
  EXPECT_TRUE(records_.empty());
}

}  // namespace
