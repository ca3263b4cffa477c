#include "logging/log_listener.h"

#include <mutex>
#include <utility>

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

LogListenerEntry ExchangeLogListener(LogListenerEntry next) {
  ListenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  std::swap(slot.current, next);
  return next;
}

LogListenerEntry TakeLogListener() { return ExchangeLogListener(LogListenerEntry{}); }

LogListenerEntry TakeLogListenerOf(const voice::JsThreadDispatcher* home) {
  ListenerSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.current.listener == nullptr || slot.current.home.get() != home) return {};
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
  voice::PostToJsThread(entry.home,
                        [listener = std::move(entry.listener), level,
                         tag = std::string(tag != nullptr ? tag : ""),
                         trace_id = std::string(traceId != nullptr ? traceId : ""),
                         text = std::string(message != nullptr ? message : "")] {
                          listener->OnLog(level, tag, trace_id, text);
                        });
}
