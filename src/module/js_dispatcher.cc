#include "module/js_dispatcher.h"

#include <napi.h>
#include <pthread.h>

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
    while (JsTask* task = PopFront()) DestroyJsTask(task);
  }

 private:
  JsTask* head_ = nullptr;
  JsTask* tail_ = nullptr;
};

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The dispatcher lock. It is held for a few pointer writes at a time, so a contended poster
// spins briefly and then yields instead of sleeping in the kernel, which would cost far more
// than the work under the lock.
class DispatcherLock {
 public:
  void lock() {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (spins < 64) {
          ++spins;
          CpuRelax();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// Task blocks are recycled: the JavaScript thread hands the blocks of finished tasks back to
// the dispatcher, and posting threads refill a small cache of their own from there while they
// hold the lock anyway. In steady state posting allocates nothing.
struct FreeBlock {
  FreeBlock* next;
};

// A stack of free blocks that another stack can be spliced onto in constant time, so that
// no list is walked while the dispatcher lock is held.
struct BlockStack {
  FreeBlock* head = nullptr;
  FreeBlock* tail = nullptr;
  size_t count = 0;

  void Push(void* block) {
    auto* node = static_cast<FreeBlock*>(block);
    node->next = head;
    head = node;
    if (tail == nullptr) tail = node;
    ++count;
  }
  void* Pop() {
    FreeBlock* node = head;
    if (node != nullptr) {
      head = node->next;
      if (head == nullptr) tail = nullptr;
      --count;
    }
    return node;
  }
  void Splice(BlockStack& other) {
    if (other.head == nullptr) return;
    other.tail->next = head;
    head = other.head;
    if (tail == nullptr) tail = other.tail;
    count += other.count;
    other = BlockStack{};
  }
  void FreeAll() {
    while (void* block = Pop()) ::operator delete(block);
  }
};

constexpr size_t kThreadCacheMax = 1024;  // blocks a thread keeps from tasks it destroyed
constexpr size_t kRefillBelow = 16;       // a poster takes the spare blocks when this low
constexpr size_t kSpareMax = 4096;        // blocks a dispatcher keeps for its posters

struct ThreadBlockCache : BlockStack {
  ~ThreadBlockCache() { FreeAll(); }
};

// Each thread's cache is freed by a thread-specific key's destructor when the thread ends.
// Not a thread_local object with a destructor: MinGW's emulated TLS releases such an
// object's storage before its destructor runs, and the destructor then corrupts the heap.
ThreadBlockCache& ThreadCache() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* cache) { delete static_cast<ThreadBlockCache*>(cache); });
    return k;
  }();
  auto* cache = static_cast<ThreadBlockCache*>(pthread_getspecific(key));
  if (cache == nullptr) {
    cache = new ThreadBlockCache;
    pthread_setspecific(key, cache);
  }
  return *cache;
}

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

  void Post(JsTask* task);
  void Drain();
  void Close(std::function<void()> after_close);
  bool IsRunningJsThread() const {
    return !closed_.load(std::memory_order_acquire) && std::this_thread::get_id() == js_thread_;
  }

  void RefillThreadCache();
  void Recycle(JsTask* task);
  void GiveBackBlocks();

  napi_env env_;
  std::thread::id js_thread_;
  std::atomic<bool> closed_{false};
  DispatcherLock lock_;
  AsyncHandle* handle_ = nullptr;   // guarded by lock_; null when absent or closed
  JsTaskList queue_;                // guarded by lock_
  AsyncHandle* closing_ = nullptr;  // JS thread only: set from close until libuv lets go
  napi_async_context async_context_ = nullptr;
  std::atomic<uint64_t> batches_{0};
  BlockStack spare_;     // guarded by lock_: blocks of finished tasks, for posters to reuse
  BlockStack returned_;  // JS thread only: blocks freed since the last swap

  ~JsThreadDispatcher() {
    spare_.FreeAll();
    returned_.FreeAll();
  }
};

void* AcquireJsTaskBlock() {
  void* block = ThreadCache().Pop();
  return block != nullptr ? block : ::operator new(kJsTaskBlockSize);
}

// Ends a task's life: a heap task is deleted, a pooled one is destroyed in place and its
// block is handed back for reuse.
struct JsTaskMemory {
  static void* Dispose(JsTask* task) {
    if (!task->pooled_) {
      delete task;
      return nullptr;
    }
    task->~JsTask();
    return task;
  }
};

void DestroyJsTask(JsTask* task) {
  void* block = JsTaskMemory::Dispose(task);
  if (block == nullptr) return;
  ThreadBlockCache& cache = ThreadCache();
  if (cache.count < kThreadCacheMax) {
    cache.Push(block);
  } else {
    ::operator delete(block);
  }
}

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
// Node raises one from any async callback, so process.on('uncaughtException') sees it. Returns
// false when the environment is stopping and the batch must end.
bool RunTask(napi_env env, JsTask* task) {
  try {
    task->Run();
  } catch (const JsEnvironmentStopping&) {
    return false;
  } catch (const JsExceptionPending&) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_fatal_exception(env, exception);
  } catch (const Napi::Error& error) {
    napi_fatal_exception(env, error.Value());
  } catch (...) {
    // Nothing to report it with; the task is simply over.
  }
  return true;
}

}  // namespace

void JsThreadDispatcher::Post(JsTask* task) {
  if (!closed_.load(std::memory_order_acquire)) {
    std::lock_guard<DispatcherLock> guard(lock_);
    if (!closed_.load(std::memory_order_acquire) && handle_ != nullptr) {
      queue_.PushBack(task);
      // Still under the lock, so that Close cannot close the handle between the check and here.
      uv_async_send(&handle_->async);
      RefillThreadCache();
      return;
    }
  }
  DestroyJsTask(task);
}

void JsThreadDispatcher::RefillThreadCache() {
  ThreadBlockCache& cache = ThreadCache();
  if (cache.count < kRefillBelow) cache.Splice(spare_);
}

// Keeps the blocks of finished tasks for reuse; called on the JavaScript thread.
void JsThreadDispatcher::Recycle(JsTask* task) {
  if (void* block = JsTaskMemory::Dispose(task)) returned_.Push(block);
}

// Under the lock: the blocks of the previous batch become spares, unless enough are spare.
void JsThreadDispatcher::GiveBackBlocks() {
  if (spare_.count < kSpareMax) spare_.Splice(returned_);
}

void JsThreadDispatcher::Drain() {
  if (closed_.load(std::memory_order_acquire)) return;
  JsTaskList batch;
  {
    std::lock_guard<DispatcherLock> guard(lock_);
    if (handle_ == nullptr) return;
    batch.Swap(queue_);
    GiveBackBlocks();
  }
  returned_.FreeAll();  // what the posters did not need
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
  bool reachable = true;
  while (JsTask* task = batch.PopFront()) {
    // A task may close the dispatcher, or find the environment stopping; nothing runs after that.
    if (reachable && !closed_.load(std::memory_order_acquire)) reachable = RunTask(env_, task);
    Recycle(task);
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
    std::lock_guard<DispatcherLock> guard(lock_);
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

void PostOwnedTask(JsThreadDispatcher* target, JsTask* task) {
  if (target == nullptr) {
    DestroyJsTask(task);
    return;
  }
  target->Post(task);  // a refused task dies there, on the posting thread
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
  std::lock_guard<DispatcherLock> guard(dispatcher->lock_);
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
