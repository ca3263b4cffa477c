#include "module/js_dispatcher_core.h"

#include <mutex>
#include <new>
#include <thread>

#include "module/js_task_blocks.h"
#include "platform/x_platform.h"

namespace voice {

namespace {

// Task blocks are recycled: the consumer hands the blocks of finished tasks back to the
// dispatcher as one chain, and a posting thread whose cache runs low takes that chain whole.
// In steady state posting allocates nothing; blocks beyond the caps go back to their slabs.
constexpr size_t kThreadCacheMax = 1024;  // blocks a thread cache holds at most
constexpr size_t kRefillBelow = 16;       // a poster takes the spare chain when this low
// Heap tasks freed during a burst after which their memory goes back to the system.
constexpr size_t kReleaseAfterHeapTasks = 8192;
// A poster takes the chain whole, so its cache stays within its cap.
static_assert(kJsSpareBlocksMax <= kThreadCacheMax - kRefillBelow,
              "the spare chain must fit a thread cache");

// A thread's free blocks, and the slab it carves fresh ones from when it has none.
struct ThreadBlockCache : JsBlockStack {
  ~ThreadBlockCache() { FreeAll(); }

  void* Take() {
    void* block = Pop();
    return block != nullptr ? block : carver.Carve();
  }

  JsBlockCarver carver;
};

// The calling thread's cache, made on first use; null when the system has no thread key to
// spare, and blocks then come from one carver shared under a lock and go back to their slabs.
// A thread key's destructor frees the cache when its thread ends, and the key keeps this image
// loaded for that. Not a thread_local object with a destructor: MinGW's emulated TLS releases
// such an object's storage before its destructor runs, and the destructor then corrupts the
// heap.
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
  static const XHandle key =
      XThreadKeyCreate([](void* cache) { delete static_cast<ThreadBlockCache*>(cache); });
  auto* cache = static_cast<ThreadBlockCache*>(XThreadKeyGet(key));
  return cache != nullptr ? cache : MakeThreadCache(key);
}

void* CarveShared() {
  static auto* lock = new std::mutex();
  static auto* carver = new JsBlockCarver();  // never abandoned: threads without a cache are rare
  std::lock_guard<std::mutex> guard(*lock);
  return carver->Carve();
}

// Gives a destroyed task's block to `cache`, or to its slab when there is no room.
void ReleaseBlock(void* block, JsBlockStack* cache) {
  if (cache != nullptr && cache->count < kThreadCacheMax) {
    cache->Push(block);
  } else {
    FreeJsTaskBlock(block);
  }
}

void DestroyTask(JsTask* task, JsBlockStack* cache) {
  if (void* block = JsTaskMemory::Dispose(task)) ReleaseBlock(block, cache);
}

// Frees a chain of blocks handed over as a whole.
void FreeChain(JsBlockStack::FreeBlock* chain) {
  while (chain != nullptr) {
    JsBlockStack::FreeBlock* next = chain->next;
    FreeJsTaskBlock(chain);
    chain = next;
  }
}

}  // namespace

void JsBlockStack::FreeAll() {
  while (void* block = Pop()) FreeJsTaskBlock(block);
}

void DestroyJsTask(JsTask* task) { DestroyTask(task, ThreadCache()); }

JsThreadDispatcher::~JsThreadDispatcher() {
  Close();
  FreeChain(spare_.exchange(nullptr, std::memory_order_acquire));
  returned_.FreeAll();
}

void JsThreadDispatcher::Open() {
  Phase expected = kNew;
  phase_.compare_exchange_strong(expected, kOpen, std::memory_order_release,
                                 std::memory_order_relaxed);
}

// Every task ends exactly once, and nothing touches a task that is gone:
// - Each task has one taker: a batch, Close, or a poster that came after Close. A post checks
//   the phase first and destroys its task itself before Open and after Close. A post that got
//   past the check while Close runs exchanges the tail either before Close does (its task is
//   in the chain Close destroys) or after (it got back Shut() or the task of another such
//   post; the one that got Shut() takes the chain from its task to the tail and puts Shut()
//   back).
// - Between its exchange and its link store a post runs two instructions and leaves neither
//   undone, so a taker that meets a node without a link, short of the last node it took,
//   waits for the link instead of ending there, and the wait always ends. A node is destroyed
//   only after its link has been read, and its poster touches it no more once the link is
//   stored; a thread therefore cannot end in the middle of a post, and what its block cache
//   holds at its exit is free blocks only, never a queued task.
// - Close takes the chain only after every post that found the queue empty has left its
//   wake-up, so no wake-up reaches a closed dispatcher.
void JsThreadDispatcher::Post(JsTask* task, JsBlockStack* cache) {
  if (phase_.load(std::memory_order_acquire) != kOpen) {
    DestroyTask(task, cache);
    return;
  }
  JsTaskLink* link = JsTaskLinks::Of(task);
  link->next.store(nullptr, std::memory_order_relaxed);
  JsTaskLink* previous = tail_.exchange(link, std::memory_order_acq_rel);
  if (previous == Shut()) {
    RefuseLatePosts(task, cache);
    return;
  }
  previous->next.store(link, std::memory_order_release);
  if (previous == &stub_) WakeUnlessClosing();

  if (cache != nullptr && cache->count < kRefillBelow &&
      spare_.load(std::memory_order_relaxed) != nullptr) {
    if (JsBlockStack::FreeBlock* chain = spare_.exchange(nullptr, std::memory_order_acquire)) {
      JsBlockStack taken;
      taken.head = chain;
      taken.tail = chain->tail;
      taken.count = chain->count;
      cache->Splice(taken);
    }
  }
}

void JsThreadDispatcher::RefuseLatePosts(JsTask* first, JsBlockStack* cache) {
  JsTaskList refused;
  refused.Reset(JsTaskLinks::Of(first), tail_.exchange(Shut(), std::memory_order_acq_rel));
  while (JsTask* task = refused.PopFront()) DestroyTask(task, cache);
}

void JsThreadDispatcher::WakeUnlessClosing() {
  // Pairs with Close: either this post sees the close and skips the wake-up, or the close
  // sees this post inside and waits for it to leave.
  waking_.fetch_add(1, std::memory_order_seq_cst);
  if (phase_.load(std::memory_order_seq_cst) != kClosed) Wake();
  waking_.fetch_sub(1, std::memory_order_release);
}

bool JsThreadDispatcher::TakeBatch(JsTaskList* batch) {
  if (phase_.load(std::memory_order_acquire) != kOpen) return false;
  if (tail_.load(std::memory_order_acquire) != &stub_) {
    // The poster that found the queue empty links the first task to stub_; no other poster
    // writes that link until stub_ is the tail again, after the exchange below.
    JsTaskLink* first = JsTaskLinks::AwaitNext(&stub_);
    stub_.next.store(nullptr, std::memory_order_relaxed);
    batch->Reset(first, tail_.exchange(&stub_, std::memory_order_acq_rel));
  }
  HandOverReturned();  // the blocks of the previous batch
  batches_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void JsThreadDispatcher::HandOverReturned() {
  if (returned_.count == 0) return;
  if (spare_.load(std::memory_order_relaxed) != nullptr) {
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
  if (heap_freed_ < kReleaseAfterHeapTasks || tail_.load(std::memory_order_relaxed) != &stub_)
    return;
  heap_freed_ = 0;
  XReleaseFreeHeap();
}

size_t JsThreadDispatcher::QueuedCount() const {
  JsTaskLink* last = tail_.load(std::memory_order_acquire);
  if (last == Shut() || last == &stub_) return 0;
  size_t count = 1;
  for (JsTaskLink* link = JsTaskLinks::AwaitNext(const_cast<JsTaskLink*>(&stub_)); link != last;
       link = JsTaskLinks::AwaitNext(link)) {
    ++count;
  }
  return count;
}

bool JsThreadDispatcher::Close() {
  Phase phase = phase_.load(std::memory_order_relaxed);
  do {
    if (phase == kClosed) return false;
  } while (!phase_.compare_exchange_weak(phase, kClosed, std::memory_order_seq_cst));
  // A post that found the queue empty just before may still be waking the consumer.
  while (waking_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  JsTaskLink* last = tail_.exchange(Shut(), std::memory_order_acq_rel);
  if (last != &stub_) {
    JsTaskList pending;
    pending.Reset(JsTaskLinks::AwaitNext(&stub_), last);
    pending.Clear();
  }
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
  void* block = cache != nullptr ? cache->Take() : CarveShared();
  if (block == nullptr) throw std::bad_alloc();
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
