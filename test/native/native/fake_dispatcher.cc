// Defines the dispatcher functions that native code posts through, over a plain locked queue.
#include "fake_dispatcher.h"

#include <deque>
#include <memory>
#include <mutex>
#include <new>

namespace voice {

class JsThreadDispatcher {
 public:
  std::mutex lock;
  std::deque<JsTask*> queue;
};

struct JsTaskMemory {
  static void Dispose(JsTask* task) {
    if (!task->pooled_) {
      delete task;
      return;
    }
    task->~JsTask();
    ::operator delete(task);
  }
};

void DestroyJsTask(JsTask* task) { JsTaskMemory::Dispose(task); }

void* AcquireJsTaskBlock() { return ::operator new(kJsTaskBlockSize); }

void PostOwnedTask(JsThreadDispatcher* target, JsTask* task) {
  if (target == nullptr) {
    DestroyJsTask(task);
    return;
  }
  std::lock_guard<std::mutex> guard(target->lock);
  target->queue.push_back(task);
}

bool IsRunningJsThreadOf(const JsThreadDispatcher*) { return false; }

}  // namespace voice

namespace native_test {

voice::JsDispatcherRef NewFakeDispatcher() {
  // Tasks still queued when the last ref goes are destroyed without running.
  return voice::JsDispatcherRef(new voice::JsThreadDispatcher(), [](voice::JsThreadDispatcher* d) {
    for (voice::JsTask* task : d->queue) voice::DestroyJsTask(task);
    delete d;
  });
}

size_t RunPostedTasks(const voice::JsDispatcherRef& dispatcher) {
  std::deque<voice::JsTask*> batch;
  {
    std::lock_guard<std::mutex> guard(dispatcher->lock);
    batch.swap(dispatcher->queue);
  }
  for (voice::JsTask* task : batch) {
    task->Run();
    voice::DestroyJsTask(task);
  }
  return batch.size();
}

size_t PendingTasks(const voice::JsDispatcherRef& dispatcher) {
  std::lock_guard<std::mutex> guard(dispatcher->lock);
  return dispatcher->queue.size();
}

}  // namespace native_test
