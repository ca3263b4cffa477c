#include "logging/log_listener.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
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

namespace {

// A record for the listener, its three texts stored right after it, each ending in a NUL: in
// one task block when they fit, otherwise in one heap allocation of the exact size.
class LogRecordTask final : public voice::JsTask {
 public:
  struct Fields {
    std::shared_ptr<IAudioAddonLogListener>* listener;
    AudioLogLevel level;
    const char* text[3];  // tag, trace id, message
    size_t length[3];
  };

  static size_t SizeFor(const Fields& f) {
    return sizeof(LogRecordTask) + f.length[0] + f.length[1] + f.length[2] + 3;
  }

  LogRecordTask(Fields& f, bool in_block)
      : listener_(std::move(*f.listener)), level_(f.level), in_block_(in_block) {
    char* out = Text();
    for (int i = 0; i < 3; ++i) {
      memcpy(out, f.text[i], f.length[i]);
      out[f.length[i]] = '\0';
      out += f.length[i] + 1;
    }
  }

  void Run() override {
    const char* tag = Text();
    const char* trace_id = tag + strlen(tag) + 1;
    const char* message = trace_id + strlen(trace_id) + 1;
    listener_->OnLog(level_, std::string(tag), std::string(trace_id), std::string(message));
  }

  bool InBlock() const override { return in_block_; }

  // Frees the exact-size allocation of a task that is not in a block.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  char* Text() { return reinterpret_cast<char*>(this + 1); }

  std::shared_ptr<IAudioAddonLogListener> listener_;
  AudioLogLevel level_;
  bool in_block_;
};

}  // namespace

void AudioLogCallbackBridge(AudioLogLevel level, const char* tag, const char* traceId,
                            const char* message, void* /*userData*/) {
  LogListenerEntry entry;
  {
    ListenerSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    entry = slot.current;
  }
  if (entry.listener == nullptr || entry.home == nullptr) return;
  LogRecordTask::Fields fields{&entry.listener, level, {tag, traceId, message}, {}};
  for (int i = 0; i < 3; ++i) {
    if (fields.text[i] == nullptr) fields.text[i] = "";
    fields.length[i] = strlen(fields.text[i]);
  }
  size_t size = LogRecordTask::SizeFor(fields);
  if (size <= voice::kJsTaskBlockSize) {
    voice::PostPooledTask(
        entry.home.get(),
        [](void* block, void* source) -> voice::JsTask* {
          return new (block) LogRecordTask(*static_cast<LogRecordTask::Fields*>(source), true);
        },
        &fields);
  } else {
    void* memory = ::operator new(size);
    voice::PostOwnedTask(entry.home.get(), new (memory) LogRecordTask(fields, false));
  }
}

}  // namespace voice
