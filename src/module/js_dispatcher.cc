#include "module/js_dispatcher.h"

#include <napi.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "module/js_dispatcher_control.h"

namespace voice {

// A FIFO of tasks linked through the tasks themselves: constant-time append, pop and swap.
class JsTaskList {
 public:
  JsTaskList() = default;
  JsTaskList(const JsTaskList&) = delete;
  JsTaskList& operator=(const JsTaskList&) = delete;
  ~JsTaskList() { Clear(); }

  void PushBack(JsTask* task) {
    task->next_ = nullptr;
    if (tail_ != nullptr) {
      tail_->next_ = task;
    } else {
      head_ = task;
    }
    tail_ = task;
  }

  JsTask* PopFront() {
    JsTask* task = head_;
    if (task != nullptr) {
      head_ = task->next_;
      if (head_ == nullptr) tail_ = nullptr;
      task->next_ = nullptr;
    }
    return task;
  }

  void Swap(JsTaskList& other) {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
  }

  // Destroys every task without running it.
  void Clear() {
    while (JsTask* task = PopFront()) delete task;
  }

 private:
  JsTask* head_ = nullptr;
  JsTask* tail_ = nullptr;
};

namespace {

// The libuv handle and what must outlive it until libuv's close callback: the dispatcher
// itself and the action to run once the handle is gone.
struct AsyncHandle {
  uv_async_t async{};
  JsDispatcherRef owner;
  std::function<void()> after_close;
};

}  // namespace

class JsThreadDispatcher {
 public:
  explicit JsThreadDispatcher(napi_env env) : env_(env), js_thread_(std::this_thread::get_id()) {}

  void Post(std::unique_ptr<JsTask> task);
  void Drain();
  void Close(std::function<void()> after_close);
  bool IsRunningJsThread() const {
    return !closed_.load(std::memory_order_acquire) && std::this_thread::get_id() == js_thread_;
  }

  napi_env env_;
  std::thread::id js_thread_;
  std::atomic<bool> closed_{false};
  std::mutex lock_;
  AsyncHandle* handle_ = nullptr;   // guarded by lock_; null when absent or closed
  JsTaskList queue_;                // guarded by lock_
  AsyncHandle* closing_ = nullptr;  // JS thread only: set from close until libuv lets go
  napi_async_context async_context_ = nullptr;
  std::atomic<uint64_t> batches_{0};
};

namespace {

void DrainJsThreadQueue(uv_async_t* async) {
  static_cast<JsThreadDispatcher*>(async->data)->Drain();
}

void OnHandleClosed(uv_handle_t* handle) {
  auto* box = reinterpret_cast<AsyncHandle*>(handle);
  box->owner->closing_ = nullptr;
  std::function<void()> after_close = std::move(box->after_close);
  delete box;
  if (after_close) after_close();
}

// A task that throws does not stop its batch: its exception is raised to the process the way
// Node raises one from any async callback, so process.on('uncaughtException') sees it.
void RunTask(napi_env env, JsTask* task) {
  try {
    task->Run();
  } catch (const Napi::Error& error) {
    napi_fatal_exception(env, error.Value());
  } catch (...) {
    // Nothing to report it with; the task is simply over.
  }
}

}  // namespace

void JsThreadDispatcher::Post(std::unique_ptr<JsTask> task) {
  if (closed_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_.load(std::memory_order_acquire) || handle_ == nullptr) return;
  queue_.PushBack(task.release());
  // Still under the lock, so that Close cannot close the handle between the check and here.
  uv_async_send(&handle_->async);
}

void JsThreadDispatcher::Drain() {
  if (closed_.load(std::memory_order_acquire)) return;
  JsTaskList batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (handle_ == nullptr) return;
    batch.Swap(queue_);
  }
  batches_.fetch_add(1, std::memory_order_relaxed);

  // Work started from a raw libuv callback runs inside a callback scope, so that promise
  // reactions and nextTicks queued by the batch run when it ends.
  napi_handle_scope handle_scope;
  if (napi_open_handle_scope(env_, &handle_scope) != napi_ok) return;
  napi_value resource;
  napi_callback_scope callback_scope = nullptr;
  if (napi_create_object(env_, &resource) == napi_ok) {
    napi_open_callback_scope(env_, resource, async_context_, &callback_scope);
  }
  while (JsTask* task = batch.PopFront()) {
    // A task may close the dispatcher; nothing runs after that.
    if (closed_.load(std::memory_order_acquire)) {
      delete task;
      continue;
    }
    RunTask(env_, task);
    delete task;
  }
  if (callback_scope != nullptr) napi_close_callback_scope(env_, callback_scope);
  napi_close_handle_scope(env_, handle_scope);
}

void JsThreadDispatcher::Close(std::function<void()> after_close) {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
    // Already closed: the handle may still be on its way out.
    if (closing_ != nullptr) {
      closing_->after_close = std::move(after_close);
    } else if (after_close) {
      after_close();
    }
    return;
  }
  AsyncHandle* box;
  JsTaskList pending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    box = handle_;
    handle_ = nullptr;
    pending.Swap(queue_);
  }
  pending.Clear();
  if (async_context_ != nullptr) {
    napi_async_destroy(env_, async_context_);
    async_context_ = nullptr;
  }
  if (box == nullptr) {
    if (after_close) after_close();
    return;
  }
  box->after_close = std::move(after_close);
  closing_ = box;
  uv_close(reinterpret_cast<uv_handle_t*>(&box->async), OnHandleClosed);
}

void PostToJsThread(JsThreadDispatcher* target, std::unique_ptr<JsTask> task) {
  if (target != nullptr) target->Post(std::move(task));
  // Otherwise, and whenever Post refuses, the task dies here on the posting thread.
}

bool IsRunningJsThreadOf(const JsThreadDispatcher* target) {
  return target != nullptr && target->IsRunningJsThread();
}

JsDispatcherRef InitJsThreadDispatcher(napi_env env, uv_loop_t* loop) {
  if (loop == nullptr) return nullptr;
  auto dispatcher = std::make_shared<JsThreadDispatcher>(env);
  auto* box = new AsyncHandle();
  box->async.data = dispatcher.get();
  if (uv_async_init(loop, &box->async, DrainJsThreadQueue) != 0) {
    delete box;
    return nullptr;
  }
  // An idle dispatcher never keeps the event loop, and so the process, alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(&box->async));
  box->owner = dispatcher;

  napi_value resource;
  napi_value name;
  if (napi_create_object(env, &resource) == napi_ok &&
      napi_create_string_utf8(env, "JsThreadDispatcher", NAPI_AUTO_LENGTH, &name) == napi_ok) {
    napi_async_init(env, resource, name, &dispatcher->async_context_);
  }
  std::lock_guard<std::mutex> guard(dispatcher->lock_);
  dispatcher->handle_ = box;
  return dispatcher;
}

void CloseJsThreadDispatcher(JsThreadDispatcher* dispatcher, std::function<void()> after_close) {
  if (dispatcher != nullptr) {
    dispatcher->Close(std::move(after_close));
  } else if (after_close) {
    after_close();
  }
}

uint64_t JsDispatcherBatchCount(const JsThreadDispatcher* dispatcher) {
  return dispatcher != nullptr ? dispatcher->batches_.load(std::memory_order_relaxed) : 0;
}

}  // namespace voice
