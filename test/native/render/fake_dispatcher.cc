// The dispatcher's task entry points for units that do not link Node: a task lives in its
// own heap block and waits in a locked queue.
#include "fake_dispatcher.h"

#include <deque>
#include <mutex>
#include <new>

namespace voice {

// Only this unit's tasks exist here, so disposing needs no block cache.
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

}  // namespace voice

namespace {

std::mutex g_lock;
std::deque<voice::JsTask*> g_tasks;
int g_target;  // what the fake ref points at

}  // namespace

namespace voice {

void DestroyJsTask(JsTask* task) { JsTaskMemory::Dispose(task); }

void* AcquireJsTaskBlock() { return ::operator new(kJsTaskBlockSize); }

void PostOwnedTask(JsThreadDispatcher* target, JsTask* task) {
  if (target == nullptr) {
    DestroyJsTask(task);
    return;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_tasks.push_back(task);
}

}  // namespace voice

namespace render_test {

voice::JsDispatcherRef FakeDispatcher() {
  // Never dereferenced: the posts above only compare it with null.
  return voice::JsDispatcherRef(std::shared_ptr<void>(), reinterpret_cast<voice::JsThreadDispatcher*>(&g_target));
}

size_t RunPostedTasks() {
  size_t ran = 0;
  for (;;) {
    voice::JsTask* task;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_tasks.empty()) return ran;
      task = g_tasks.front();
      g_tasks.pop_front();
    }
    task->Run();
    voice::DestroyJsTask(task);
    ++ran;
  }
}

size_t PostedTasks() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_tasks.size();
}

}  // namespace render_test
