// The current log listener and the bridge that forwards printed records to it on the
// JavaScript thread of the environment that made it.
#pragma once

#include <memory>
#include <string>

#include "logging/audio_log.h"
#include "module/js_dispatcher.h"

class IAudioAddonLogListener {
 public:
  virtual ~IAudioAddonLogListener() = default;
  virtual void OnLog(AudioLogLevel level, const std::string& tag, const std::string& traceId,
                     const std::string& message) = 0;
};

// A listener together with the dispatcher of the environment that owns it; records for the
// listener are posted there.
struct LogListenerEntry {
  std::shared_ptr<IAudioAddonLogListener> listener;
  voice::JsDispatcherRef home;
};

// Each takes the listener lock for the exchange only and returns what was current before.
LogListenerEntry ExchangeLogListener(LogListenerEntry next);
LogListenerEntry TakeLogListener();
// Takes the current listener only when it belongs to `home`'s environment.
LogListenerEntry TakeLogListenerOf(const voice::JsThreadDispatcher* home);

// Has the AudioLogCallback signature: copies the record and posts it to the current
// listener's JavaScript thread; drops it when no listener is set.
void AudioLogCallbackBridge(AudioLogLevel level, const char* tag, const char* traceId,
                            const char* message, void* userData);
