#include "module/js_dispatcher_core.h"

#include <new>
#include <thread>

#include "platform/x_platform.h"

namespace voice {

namespace {

// Task blocks are recycled: the consumer hands the blocks of finished tasks back to the
// dispatcher as one chain, and a posting thread whose cache runs low takes that chain whole.
// In steady state posting allocates nothing; blocks beyond the caps go back to the heap.
constexpr size_t kThreadCacheMax = 1024;  // blocks a thread cache holds at most
constexpr size_t kRefillBelow = 16;       // a poster takes the spare chain when this low
// Blocks freed to the heap during a burst after which its memory goes back to the system.
constexpr size_t kReleaseAfterBlocks = 8192;
// A poster takes the chain whole, so its cache stays within its cap.
static_assert(kJsSpareBlocksMax <= kThreadCacheMax - kRefillBelow, "the spare chain must fit a thread cache");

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

// Frees a chain of blocks handed over as a whole.
void FreeChain(JsBlockStack::FreeBlock* chain) {
  while (chain != nullptr) {
    JsBlockStack::FreeBlock* next = chain->next;
    ::operator delete(chain);
    chain = next;
  }
}

// Reverses a stack taken from the queue into `batch` (empty), oldest first.
void MoveStackInOrder(JsTask* top, JsTaskList* batch) {
  JsTaskList reversed;
  while (top != nullptr) {
    JsTask* next = JsTaskList::NextOf(top);
    reversed.PushFront(top);
    top = next;
  }
  batch->Swap(reversed);
}

}  // namespace

void JsBlockStack::FreeAll() {
  while (void* block = Pop()) ::operator delete(block);
}

void DestroyJsTask(JsTask* task) { DestroyTask(task, ThreadCache()); }

JsThreadDispatcher::~JsThreadDispatcher() {
  FreeChain(spare_.exchange(nullptr, std::memory_order_acquire));
  returned_.FreeAll();
}

void JsThreadDispatcher::Open() {
  if (closed_.load(std::memory_order_acquire)) return;
  JsTask* shut = Shut();
  top_.compare_exchange_strong(shut, nullptr, std::memory_order_acq_rel);
}

void JsThreadDispatcher::Post(JsTask* task, JsBlockStack* cache) {
  JsTask* top = top_.load(std::memory_order_relaxed);
  do {
    if (top == Shut()) {
      DestroyTask(task, cache);
      return;
    }
    JsTaskList::Link(task, top);
  } while (!top_.compare_exchange_weak(top, task, std::memory_order_release, std::memory_order_relaxed));
  if (top == nullptr) WakeUnlessClosing();

  if (cache != nullptr && cache->count < kRefillBelow && spare_.load(std::memory_order_relaxed) != nullptr) {
    if (JsBlockStack::FreeBlock* chain = spare_.exchange(nullptr, std::memory_order_acquire)) {
      JsBlockStack taken;
      taken.head = chain;
      taken.tail = chain->tail;
      taken.count = chain->count;
      cache->Splice(taken);
    }
  }
}

void JsThreadDispatcher::WakeUnlessClosing() {
  // Pairs with Close: either this post sees the close and skips the wake-up, or the close
  // sees this post inside and waits for it to leave.
  waking_.fetch_add(1, std::memory_order_seq_cst);
  if (!closed_.load(std::memory_order_seq_cst)) Wake();
  waking_.fetch_sub(1, std::memory_order_release);
}

bool JsThreadDispatcher::TakeBatch(JsTaskList* batch) {
  if (closed_.load(std::memory_order_acquire)) return false;
  JsTask* top = top_.load(std::memory_order_relaxed);
  do {
    if (top == Shut()) return false;
  } while (!top_.compare_exchange_weak(top, nullptr, std::memory_order_acquire, std::memory_order_relaxed));
  MoveStackInOrder(top, batch);
  HandOverReturned();  // the blocks of the previous batch
  batches_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void JsThreadDispatcher::HandOverReturned() {
  if (returned_.count == 0) return;
  if (spare_.load(std::memory_order_relaxed) != nullptr) {
    freed_since_release_ += returned_.count;
    returned_.FreeAll();
    return;
  }
  // Only this thread stores a chain, and only into an empty slot.
  returned_.head->tail = returned_.tail;
  returned_.head->count = returned_.count;
  spare_.store(returned_.head, std::memory_order_release);
  returned_ = JsBlockStack{};
}

void JsThreadDispatcher::AfterBatch() {
  HandOverReturned();
  if (freed_since_release_ < kReleaseAfterBlocks || top_.load(std::memory_order_relaxed) != nullptr) return;
  freed_since_release_ = 0;
  XReleaseFreeHeap();
}

size_t JsThreadDispatcher::QueuedCount() const {
  JsTask* task = top_.load(std::memory_order_acquire);
  if (task == Shut()) return 0;
  // Pushed tasks do not change until the consumer, the caller, takes them.
  size_t count = 0;
  for (; task != nullptr; task = JsTaskList::NextOf(task)) ++count;
  return count;
}

bool JsThreadDispatcher::Close() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return false;
  // A post that found the queue empty just before may still be waking the consumer.
  while (waking_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  JsTask* top = top_.exchange(Shut(), std::memory_order_acquire);
  JsTaskList pending;
  if (top != Shut()) MoveStackInOrder(top, &pending);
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
