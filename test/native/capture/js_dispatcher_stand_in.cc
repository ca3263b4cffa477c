#include "js_dispatcher_stand_in.h"

#include <new>

namespace capture_test {

JsDispatcherStandIn::~JsDispatcherStandIn() {
  for (voice::JsTask* task : queue_) voice::DestroyJsTask(task);
}

voice::JsDispatcherRef JsDispatcherStandIn::Ref() {
  // The ref only names this object; nothing is freed through it.
  return voice::JsDispatcherRef(reinterpret_cast<voice::JsThreadDispatcher*>(this),
                                [](voice::JsThreadDispatcher*) {});
}

size_t JsDispatcherStandIn::RunAll() {
  std::deque<voice::JsTask*> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    batch.swap(queue_);
  }
  for (voice::JsTask* task : batch) {
    task->Run();
    voice::DestroyJsTask(task);
  }
  return batch.size();
}

size_t JsDispatcherStandIn::Pending() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

void JsDispatcherStandIn::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
}

void JsDispatcherStandIn::Post(voice::JsTask* task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!closed_) {
      queue_.push_back(task);
      return;
    }
  }
  voice::DestroyJsTask(task);
}

}  // namespace capture_test

// The posting functions of module/js_dispatcher.h, over the stand-in. Every task block and
// heap task comes from operator new, so one way of freeing serves both.
namespace voice {

void* AcquireJsTaskBlock() { return ::operator new(kJsTaskBlockSize); }

void DestroyJsTask(JsTask* task) {
  task->~JsTask();
  ::operator delete(static_cast<void*>(task));
}

void PostOwnedTask(JsThreadDispatcher* target, JsTask* task) {
  reinterpret_cast<capture_test::JsDispatcherStandIn*>(target)->Post(task);
}

}  // namespace voice
