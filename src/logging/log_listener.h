// The current log listener and the bridge that forwards printed records to it on the
// JavaScript thread of the environment that made it.
#pragma once

#include <memory>
#include <string>

#include "logging/audio_log.h"
#include "module/js_dispatcher.h"

namespace voice {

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
  JsDispatcherRef home;
};

// Changing the listener and turning forwarding on or off is one decision under the listener
// lock, so that one environment's teardown can never switch forwarding off just after another
// installed its listener. Each returns the listener that was current before.
//
// Makes `next` current and turns forwarding on.
LogListenerEntry InstallLogListener(LogListenerEntry next);
// Turns forwarding off and takes the current listener out.
LogListenerEntry UninstallLogListener();
// The same, but only when the current listener belongs to `home`'s environment; otherwise
// nothing changes and the result is empty.
LogListenerEntry UninstallLogListenerOf(const JsThreadDispatcher* home);

// Has the AudioLogCallback signature: copies the record and posts it to the current
// listener's JavaScript thread; drops it when no listener is set.
void AudioLogCallbackBridge(AudioLogLevel level, const char* tag, const char* traceId,
                            const char* message, void* userData);

}  // namespace voice
