#include "logging/audio_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/x_platform.h"

std::atomic<int32_t> g_audio_log_min_level{AUDIO_LOG_INFO};

namespace {

// Everything the log lock guards besides the minimum level.
struct LoggerState {
  std::mutex lock;
  std::string trace_id;
  AudioLogCallback callback = nullptr;
  void* user_data = nullptr;
};

LoggerState& State() {
  static LoggerState* state = new LoggerState();  // never destroyed: threads may log at exit
  return *state;
}

// A trace id up to this length is copied onto the logging thread's stack; a longer one to
// the heap.
constexpr size_t kInlineTraceId = 256;
// A whole line up to this length is assembled on the logging thread's stack; a longer one on
// the heap, so that it still goes out in one write.
constexpr size_t kLineBufferSize = 4096;

char* Put(char* out, const char* text, size_t n) {
  memcpy(out, text, n);
  return out + n;
}

// Prints "[Veltrane][LEVEL][tag][trace] message" (no trace part when the trace id is empty)
// and the line end with one write: whole lines from concurrent threads never interleave, and
// no stdio lock is taken.
void PrintLine(const char* name, const char* tag, const char* trace, size_t trace_len,
               const char* message) {
  static const char kBrand[] = "[Veltrane][";
  size_t name_len = strlen(name);
  size_t tag_len = strlen(tag);
  size_t message_len = strlen(message);
  size_t total = (sizeof kBrand - 1) + name_len + 2 + tag_len +
                 (trace_len > 0 ? trace_len + 2 : 0) + 2 + message_len + 1;
  char stack[kLineBufferSize];
  std::unique_ptr<char[]> heap;
  char* line = stack;
  if (total > sizeof stack) {
    heap.reset(new (std::nothrow) char[total]);
    if (heap == nullptr) return;
    line = heap.get();
  }
  char* end = Put(line, kBrand, sizeof kBrand - 1);
  end = Put(end, name, name_len);
  end = Put(end, "][", 2);
  end = Put(end, tag, tag_len);
  if (trace_len > 0) {
    end = Put(end, "][", 2);
    end = Put(end, trace, trace_len);
  }
  end = Put(end, "] ", 2);
  end = Put(end, message, message_len);
  *end++ = '\n';
  XWriteStandardError(line, static_cast<size_t>(end - line));
}

}  // namespace

const char* AudioLogLevelName(int32_t level) {
  switch (level) {
    case AUDIO_LOG_DEBUG:
      return "DEBUG";
    case AUDIO_LOG_INFO:
      return "INFO";
    case AUDIO_LOG_WARN:
      return "WARN";
    case AUDIO_LOG_ERROR:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

void AudioLogWrite(AudioLogLevel level, const char* tag, const char* format, ...) {
  if (!AudioLogPasses(level)) return;

  char message[kAudioLogMaxMessage + 1];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';  // an encoding error leaves no usable text

  LoggerState& state = State();
  AudioLogCallback callback;
  void* user_data;
  // The trace id is copied out so that the lock is not held while printing.
  char trace_inline[kInlineTraceId];
  std::string trace_long;
  const char* trace_id = trace_inline;
  size_t trace_len;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The value read under the lock decides.
    if (level < g_audio_log_min_level.load(std::memory_order_relaxed)) return;
    callback = state.callback;
    user_data = state.user_data;
    trace_len = state.trace_id.size();
    if (trace_len < sizeof trace_inline) {
      memcpy(trace_inline, state.trace_id.c_str(), trace_len + 1);
    } else {
      trace_long = state.trace_id;
      trace_id = trace_long.c_str();
    }
  }

  const char* safe_tag = tag != nullptr ? tag : "";
  PrintLine(AudioLogLevelName(level), safe_tag, trace_id, trace_len, message);
  if (callback != nullptr) callback(level, safe_tag, trace_id, message, user_data);
}

void AudioLogSetLevel(int32_t level) {
  std::lock_guard<std::mutex> guard(State().lock);
  g_audio_log_min_level.store(level, std::memory_order_relaxed);
}

int32_t AudioLogGetLevel() {
  std::lock_guard<std::mutex> guard(State().lock);
  return g_audio_log_min_level.load(std::memory_order_relaxed);
}

void AudioLogSetTraceId(const char* traceId) {
  LoggerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (traceId != nullptr && traceId[0] != '\0') {
    state.trace_id = traceId;
  } else {
    state.trace_id.clear();
  }
}

void AudioLogSetCallback(AudioLogCallback callback, void* userData) {
  LoggerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.callback = callback;
  state.user_data = userData;
}

AudioLogCallback AudioLogGetCallback() {
  LoggerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.callback;
}
