#include "module/js_dispatcher_core.h"

#include <mutex>
#include <new>

#include "platform/x_platform.h"

namespace voice {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Task blocks are recycled: the consuming thread hands the blocks of finished tasks back to
// the dispatcher, and posting threads refill a small cache of their own from there while they
// hold the lock anyway. In steady state posting allocates nothing.
constexpr size_t kThreadCacheMax = 1024;  // blocks a thread keeps from tasks it destroyed
constexpr size_t kRefillBelow = 16;       // a poster takes the spare blocks when this low
constexpr size_t kSpareMax = 4096;        // blocks a dispatcher keeps for its posters

struct ThreadBlockCache : JsBlockStack {
  ~ThreadBlockCache() { FreeAll(); }
};

// The calling thread's cache, made on first use; null when the system has no thread key to
// spare, and blocks then come from the heap and go back to it. A thread key's destructor
// frees the cache when its thread ends, and the key keeps this image loaded for that. Not a
// thread_local object with a destructor: MinGW's emulated TLS releases such an object's
// storage before its destructor runs, and the destructor then corrupts the heap.
ThreadBlockCache* MakeThreadCache(XHandle key) {
  if (key == nullptr) return nullptr;
  auto* cache = new ThreadBlockCache;
  if (!XThreadKeySet(key, cache)) {
    delete cache;
    return nullptr;
  }
  return cache;
}

inline ThreadBlockCache* ThreadCache() {
  static const XHandle key = XThreadKeyCreate([](void* cache) { delete static_cast<ThreadBlockCache*>(cache); });
  auto* cache = static_cast<ThreadBlockCache*>(XThreadKeyGet(key));
  return cache != nullptr ? cache : MakeThreadCache(key);
}

// Gives a destroyed task's block to `cache`, or to the heap when there is no room.
void ReleaseBlock(void* block, JsBlockStack* cache) {
  if (cache != nullptr && cache->count < kThreadCacheMax) {
    cache->Push(block);
  } else {
    ::operator delete(block);
  }
}

void DestroyTask(JsTask* task, JsBlockStack* cache) {
  if (void* block = JsTaskMemory::Dispose(task)) ReleaseBlock(block, cache);
}

}  // namespace

void JsDispatcherLock::lock() {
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

void JsBlockStack::FreeAll() {
  while (void* block = Pop()) ::operator delete(block);
}

void DestroyJsTask(JsTask* task) { DestroyTask(task, ThreadCache()); }

JsThreadDispatcher::~JsThreadDispatcher() {
  spare_.FreeAll();
  returned_.FreeAll();
}

void JsThreadDispatcher::Open() {
  std::lock_guard<JsDispatcherLock> guard(lock_);
  open_ = !closed_.load(std::memory_order_acquire);
}

void JsThreadDispatcher::Post(JsTask* task, JsBlockStack* cache) {
  if (!closed_.load(std::memory_order_acquire)) {
    std::lock_guard<JsDispatcherLock> guard(lock_);
    if (open_) {
      queue_.PushBack(task);
      Wake();
      // The lock is held anyway: take the spare blocks when the poster's cache runs low.
      if (cache != nullptr && cache->count < kRefillBelow) cache->Splice(spare_);
      return;
    }
  }
  DestroyTask(task, cache);
}

bool JsThreadDispatcher::TakeBatch(JsTaskList* batch) {
  if (closed_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<JsDispatcherLock> guard(lock_);
    if (!open_) return false;
    batch->Swap(queue_);
    // The blocks of the previous batch become spares, unless enough are spare.
    if (spare_.count < kSpareMax) spare_.Splice(returned_);
  }
  returned_.FreeAll();  // what the posters did not need
  batches_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool JsThreadDispatcher::Close() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return false;
  JsTaskList pending;
  {
    std::lock_guard<JsDispatcherLock> guard(lock_);
    open_ = false;
    pending.Swap(queue_);
  }
  pending.Clear();
  return true;
}

void PostOwnedTask(JsThreadDispatcher* target, JsTask* task) {
  if (target == nullptr) {
    DestroyJsTask(task);
    return;
  }
  target->Post(task, ThreadCache());  // a refused task dies there, on the posting thread
}

void PostPooledTask(JsThreadDispatcher* target, JsTaskBuilder build, void* source) {
  ThreadBlockCache* cache = ThreadCache();
  void* block = cache != nullptr ? cache->Pop() : nullptr;
  if (block == nullptr) block = ::operator new(kJsTaskBlockSize);
  JsTask* task;
  try {
    task = build(block, source);
  } catch (...) {
    ReleaseBlock(block, cache);  // the task never came to be
    throw;
  }
  target->Post(task, cache);
}

bool IsRunningJsThreadOf(const JsThreadDispatcher* target) {
  return target != nullptr && target->IsRunningJsThread();
}

}  // namespace voice
