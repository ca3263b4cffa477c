#include "logging/log_listener.h"

#include <mutex>
#include <utility>

namespace voice {
namespace {

struct ListenerSlot {
  std::mutex lock;
  LogListenerEntry current;
};

ListenerSlot& Slot() {
  static ListenerSlot* slot = new ListenerSlot();  // outlives every thread that logs
  return *slot;
}

}  // namespace

// The log lock is taken inside the listener lock here and never the other way round: the
// logger calls the bridge only after releasing its own lock.
LogListenerEntry InstallLogListener(LogListenerEntry next) {
  ListenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  std::swap(slot.current, next);
  AudioLogSetCallback(AudioLogCallbackBridge, nullptr);
  return next;
}

LogListenerEntry UninstallLogListener() {
  ListenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  AudioLogSetCallback(nullptr, nullptr);
  return std::exchange(slot.current, LogListenerEntry{});
}

LogListenerEntry UninstallLogListenerOf(const JsThreadDispatcher* home) {
  ListenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.current.listener == nullptr || slot.current.home.get() != home) return {};
  AudioLogSetCallback(nullptr, nullptr);
  return std::exchange(slot.current, LogListenerEntry{});
}

void AudioLogCallbackBridge(AudioLogLevel level, const char* tag, const char* traceId,
                            const char* message, void* /*userData*/) {
  LogListenerEntry entry;
  {
    ListenerSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    entry = slot.current;
  }
  if (entry.listener == nullptr) return;
  PostToJsThread(entry.home,
                        [listener = std::move(entry.listener), level,
                         tag = std::string(tag != nullptr ? tag : ""),
                         trace_id = std::string(traceId != nullptr ? traceId : ""),
                         text = std::string(message != nullptr ? message : "")] {
                          listener->OnLog(level, tag, trace_id, text);
                        });
}

}  // namespace voice
