#include "logging/audio_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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

const char* const kLineWithTrace = "[Veltrane][%s][%s][%s] %s\n";
const char* const kLine = "[Veltrane][%s][%s] %s\n";

}  // namespace

const char* AudioLogLevelName(int32_t level) {
  switch (level) {
    case AUDIO_LOG_DEBUG: return "DEBUG";
    case AUDIO_LOG_INFO: return "INFO";
    case AUDIO_LOG_WARN: return "WARN";
    case AUDIO_LOG_ERROR: return "ERROR";
    default: return "UNKNOWN";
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
  std::string trace_id;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The value read under the lock decides.
    if (level < g_audio_log_min_level.load(std::memory_order_relaxed)) return;
    callback = state.callback;
    user_data = state.user_data;
    trace_id = state.trace_id;
  }

  const char* safe_tag = tag != nullptr ? tag : "";
  const char* name = AudioLogLevelName(level);
  // One call per line, so that concurrent lines never interleave.
  if (!trace_id.empty()) {
    fprintf(stderr, kLineWithTrace, name, safe_tag, trace_id.c_str(), message);
  } else {
    fprintf(stderr, kLine, name, safe_tag, message);
  }
  if (callback != nullptr) callback(level, safe_tag, trace_id.c_str(), message, user_data);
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
