// The dispatcher's part that needs no Node: the lock-free task queue, the recycled task blocks
// and the open/closed state. A subclass supplies the wake-up of the consuming thread (the
// libuv async handle of a JavaScript thread, or a test's own consumer) and runs the batches.
//
// Why not one list under a lock: that design, built in here in place of this one (tasks on the
// heap at their exact size, linked under a std::mutex, the list taken whole per batch, the
// heap trimmed after a backlog; same logger and wake-up), measured against this one in
// alternating processes on 5 pinned cores, the median of 5 paired rounds (min-max): tasks
// calling a JavaScript function ran at 0.54x this queue's rate from 1 thread (0.37x-0.94x)
// and 0.91x from 4 threads (0.76x-1.17x), log records to a JavaScript listener from 4 threads
// at 0.94x (0.54x-1.30x), trivial tasks at 0.17x from 1 thread and 0.52x from 4. It pays a
// heap allocation per task, freed on another thread, and a lock per post and per batch; its
// tasks cost 64 bytes per queued log record against 112 here, but the heap kept 62 MB after a
// 1 M-record burst (1.5 MB here). bench/dispatcher.bench.js keeps a plain locked queue
// of std::function tasks (a vector swapped out per batch) as an anchor of every figure; there,
// on 5 pinned cores of a busy machine (load 10-12 of 15), 11 paired rounds, this queue ran
// tasks calling a JavaScript function at 2.08x its rate from 1 thread (1.20x-2.37x) and 1.45x
// from 4 (1.04x-2.39x), trivial tasks at 1.58x (0.56x-2.94x) and 1.34x (0.85x-1.51x). Its log
// path, which skips the logger, keeps up with the logger's from 4 threads (the logger at 0.92x,
// 0.72x-1.08x); the queue is not the difference: with the locked list in here the logger was
// slower still (0.94x above), and without the listener slot's lock taken per record it was
// 1.24x-1.39x that path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "module/js_dispatcher.h"

namespace voice {

// The queue's links as the dispatcher sees them.
struct JsTaskLinks {
  static JsTaskLink* Of(JsTask* task) { return task; }
  static JsTask* TaskOf(JsTaskLink* link) { return static_cast<JsTask*>(link); }

  // The node after `link`, which a poster has queued already: it may still be between taking
  // its place in the queue and storing this link, a window of two instructions it never
  // leaves unfinished, so the wait is short and always ends.
  static JsTaskLink* AwaitNext(JsTaskLink* link) {
    JsTaskLink* next;
    while ((next = link->next.load(std::memory_order_acquire)) == nullptr)
      std::this_thread::yield();
    return next;
  }
};

// A batch taken from the queue: its tasks from first to last in posting order.
class JsTaskList {
 public:
  JsTaskList() = default;
  JsTaskList(const JsTaskList&) = delete;
  JsTaskList& operator=(const JsTaskList&) = delete;
  ~JsTaskList() { Clear(); }

  void Reset(JsTaskLink* first, JsTaskLink* last) {
    next_ = first;
    last_ = last;
  }

  bool Empty() const { return next_ == nullptr; }

  JsTask* PopFront() {
    JsTaskLink* link = next_;
    if (link == nullptr) return nullptr;
    next_ = link == last_ ? nullptr : JsTaskLinks::AwaitNext(link);
    // The next task was written on its poster's core: start fetching it while this one runs.
    if (next_ != nullptr) __builtin_prefetch(next_);
    return JsTaskLinks::TaskOf(link);
  }

  // Destroys every task without running it.
  void Clear() {
    while (JsTask* task = PopFront()) DestroyJsTask(task);
  }

 private:
  JsTaskLink* next_ = nullptr;
  JsTaskLink* last_ = nullptr;
};

// A stack of free task blocks that another stack can be spliced onto in constant time.
struct JsBlockStack {
  // `tail` and `count` are kept only in the first block of a chain handed between threads.
  struct FreeBlock {
    FreeBlock* next;
    FreeBlock* tail;
    size_t count;
  };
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
  void Splice(JsBlockStack& other) {
    if (other.head == nullptr) return;
    other.tail->next = head;
    head = other.head;
    if (tail == nullptr) tail = other.tail;
    count += other.count;
    other = JsBlockStack{};
  }
  void FreeAll();
};

// Ends a task's life: a heap task is deleted and null returned, one in a block is destroyed in
// place and its block returned for reuse.
struct JsTaskMemory {
  static void* Dispose(JsTask* task) {
    if (!task->InBlock()) {
      delete task;
      return nullptr;
    }
    task->~JsTask();
    return task;
  }
};

// What posters touch and what the consuming thread writes for every task sit on cache lines
// of their own, so that the two sides do not take one line from each other on every post.
constexpr size_t kJsCacheLine = 64;

// Blocks the spare chain holds at most.
constexpr size_t kJsSpareBlocksMax = 1008;

class JsThreadDispatcher {
 public:
  JsThreadDispatcher(const JsThreadDispatcher&) = delete;
  JsThreadDispatcher& operator=(const JsThreadDispatcher&) = delete;
  virtual ~JsThreadDispatcher();

  // True on the consuming thread while the dispatcher is not closed.
  bool IsRunningJsThread() const { return !IsClosed() && std::this_thread::get_id() == js_thread_; }

  bool IsClosed() const { return phase_.load(std::memory_order_acquire) == kClosed; }

  // Batches taken so far (tests use it to tell batches apart).
  uint64_t BatchCount() const { return batches_.load(std::memory_order_relaxed); }

 protected:
  // Made on the consuming thread, which is the only one to call the members below.
  JsThreadDispatcher() : js_thread_(std::this_thread::get_id()) {}

  // From now on posts are queued and wake the consumer.
  void Open();

  // Moves everything queued into `batch` (empty), in posting order; false, with nothing
  // taken, when the dispatcher is not open.
  bool TakeBatch(JsTaskList* batch);

  // The number of tasks queued now. Consuming thread only.
  size_t QueuedCount() const;

  // Runs the tasks of a batch in order and gives their blocks back. `run(task)` returns false
  // when no later task can run; from then on, and once the dispatcher is closed (a task may
  // close it), the remaining tasks are destroyed without running.
  template <class Run>
  void RunBatch(JsTaskList* batch, Run&& run) {
    bool reachable = true;
    while (JsTask* task = batch->PopFront()) {
      if (reachable && !IsClosed()) reachable = run(task);
      Recycle(task);
    }
    AfterBatch();
  }

  // Closes for good and destroys what is still queued without running it, exactly once, on
  // this thread. Returns true for the call that closed it.
  bool Close();

 private:
  friend void PostOwnedTask(JsThreadDispatcher* target, JsTask* task);
  friend void PostPooledTask(JsThreadDispatcher* target, JsTaskBuilder build, void* source);

  // Queues `task`, waking the consumer when the queue was empty, or destroys the task on the
  // calling thread when the dispatcher is not open yet or closed. Any thread, without a lock
  // and without waiting: one atomic exchange puts the task in its place.
  // `cache` is the calling thread's block cache (null: none), which a post refills from the
  // dispatcher's spare blocks when it runs low.
  void Post(JsTask* task, JsBlockStack* cache);

  // Called by the post that found the queue empty: the consumer takes the whole queue at
  // once, so later posts are taken with it. Never called once Close has begun.
  virtual void Wake() = 0;

  // Wake() unless closing has begun; a close waits until every such call has returned.
  void WakeUnlessClosing();

  // Keeps the block of a finished task for reuse; a full chain is handed over at once, so
  // that posters reuse blocks during a long batch too.
  void Recycle(JsTask* task) {
    if (void* block = JsTaskMemory::Dispose(task)) {
      returned_.Push(block);
      if (returned_.count >= kJsSpareBlocksMax) HandOverReturned();
    } else {
      ++heap_freed_;
    }
  }

  // Makes the returned blocks the spare chain when posters took the last one; otherwise they
  // go back to their slabs.
  void HandOverReturned();

  // Once a burst is over (nothing queued after a batch), gives the memory of the heap tasks
  // freed during it back to the system.
  void AfterBatch();

  // A poster whose task took the place of Shut() came after a close: it puts Shut() back and
  // destroys what it took out, its own task and the ones queued behind it meanwhile.
  void RefuseLatePosts(JsTask* first, JsBlockStack* cache);

  // Stands for the queue's tail once the dispatcher is closed.
  static JsTaskLink* Shut() { return reinterpret_cast<JsTaskLink*>(alignof(JsTaskLink)); }

  enum Phase : uint8_t { kNew, kOpen, kClosed };

  const std::thread::id js_thread_;
  std::atomic<Phase> phase_{kNew};
  // The queue, linked through the tasks from stub_ to tail_: a poster exchanges tail_ for its
  // task and then links the task it got back to its own; one that got stub_ back found the
  // queue empty. The consumer takes everything from stub_'s successor to tail_ at once, in
  // posting order, and puts stub_ back as the tail.
  alignas(kJsCacheLine) std::atomic<JsTaskLink*> tail_{&stub_};
  JsTaskLink stub_;
  std::atomic<int> waking_{0};  // posts inside WakeUnlessClosing
  // A chain of blocks of finished tasks that the consumer hands over when there is none, and
  // a poster whose cache runs low takes whole.
  alignas(kJsCacheLine) std::atomic<JsBlockStack::FreeBlock*> spare_{nullptr};
  alignas(kJsCacheLine) JsBlockStack returned_;  // consuming thread only: blocks freed since
                                                 // the last batch was taken
  size_t heap_freed_ = 0;  // consuming thread only: heap tasks freed since the last release
  std::atomic<uint64_t> batches_{0};
};

}  // namespace voice
