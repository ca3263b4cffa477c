// The process-wide logger: a level filter, one line per record on standard error, and an
// optional record callback that receives each printed record on the thread that logged it.
#pragma once

#include <atomic>
#include <cstdint>

enum AudioLogLevel : int32_t {
  AUDIO_LOG_DEBUG = 0,
  AUDIO_LOG_INFO = 1,
  AUDIO_LOG_WARN = 2,
  AUDIO_LOG_ERROR = 3,
  AUDIO_LOG_NONE = 4,  // minimum level only: lets no record through
};

// Receives every printed record. The pointers are never null and are valid only during the
// call; `message` is the formatted text without prefix and line end.
typedef void (*AudioLogCallback)(AudioLogLevel level, /* I */
                                 const char* tag,     /* I */
                                 const char* traceId, /* I */
                                 const char* message, /* I */
                                 void* userData);     /* I */

// Largest message in bytes; longer text is cut (a UTF-8 character may be split).
constexpr int kAudioLogMaxMessage = 2047;

// Logs one printf-style record from any thread. A record below the minimum level costs one
// relaxed load and compare here: its arguments are not even evaluated.
#define AudioLogPrint(level, tag, ...)                                                         \
  do {                                                                                         \
    const AudioLogLevel audio_log_level_ = (level);                                            \
    if (AudioLogPasses(audio_log_level_)) AudioLogWrite(audio_log_level_, (tag), __VA_ARGS__); \
  } while (0)

// The pre-filter, read without the lock.
extern std::atomic<int32_t> g_audio_log_min_level;
inline bool AudioLogPasses(AudioLogLevel level) {
  return level >= g_audio_log_min_level.load(std::memory_order_relaxed);
}

// Formats, prints and forwards one record; `tag` may be null (printed as empty).
void AudioLogWrite(AudioLogLevel level, const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

void AudioLogSetLevel(int32_t level);
int32_t AudioLogGetLevel();
// Null or empty clears the trace id.
void AudioLogSetTraceId(const char* traceId);
// A null callback turns forwarding off.
void AudioLogSetCallback(AudioLogCallback callback, void* userData);
// The record callback set now, or null.
AudioLogCallback AudioLogGetCallback();

// "DEBUG", "INFO", "WARN", "ERROR", or "UNKNOWN" for any other value.
const char* AudioLogLevelName(int32_t level);
