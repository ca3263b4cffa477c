// The dispatcher's part that needs no Node: the task queue, its lock, the recycled task blocks
// and the open/closed state. A subclass supplies the wake-up of the consuming thread (the
// libuv async handle of a JavaScript thread, or a test's own consumer) and runs the batches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "module/js_dispatcher.h"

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

// The dispatcher lock. It is held for a few pointer writes at a time, so a contended poster
// spins briefly and then yields instead of sleeping in the kernel, which would cost far more
// than the work under the lock.
class JsDispatcherLock {
 public:
  void lock();
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// A stack of free task blocks that another stack can be spliced onto in constant time, so
// that no list is walked while the dispatcher lock is held.
struct JsBlockStack {
  struct FreeBlock {
    FreeBlock* next;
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

// Ends a task's life: a heap task is deleted and null returned, a pooled one is destroyed in
// place and its block returned for reuse.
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

// What posters touch and what the consuming thread writes for every task sit on cache lines
// of their own, so that the two sides do not take one line from each other on every post.
constexpr size_t kJsCacheLine = 64;

class JsThreadDispatcher {
 public:
  JsThreadDispatcher(const JsThreadDispatcher&) = delete;
  JsThreadDispatcher& operator=(const JsThreadDispatcher&) = delete;
  virtual ~JsThreadDispatcher();

  // True on the consuming thread while the dispatcher is not closed.
  bool IsRunningJsThread() const {
    return !closed_.load(std::memory_order_acquire) && std::this_thread::get_id() == js_thread_;
  }

  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  // Batches taken so far (tests use it to tell batches apart).
  uint64_t BatchCount() const { return batches_.load(std::memory_order_relaxed); }

 protected:
  // Made on the consuming thread, which is the only one to call the members below.
  JsThreadDispatcher() : js_thread_(std::this_thread::get_id()) {}

  // From now on posts are queued and wake the consumer.
  void Open();

  // Moves everything queued into `batch` (empty); false, with nothing taken, when the
  // dispatcher is not open.
  bool TakeBatch(JsTaskList* batch);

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
  }

  // Closes for good and destroys what is still queued without running it. Returns true for
  // the call that closed it.
  bool Close();

 private:
  friend void PostOwnedTask(JsThreadDispatcher* target, JsTask* task);
  friend void PostPooledTask(JsThreadDispatcher* target, JsTaskBuilder build, void* source);

  // Queues `task` and wakes the consumer, or destroys the task on the calling thread when
  // the dispatcher is not open yet or closed. Any thread. `cache` is the calling thread's
  // block cache (null: none), which a post refills from the dispatcher's spare blocks.
  void Post(JsTask* task, JsBlockStack* cache);

  // Called under the lock by every post that queued a task, so that a close cannot come
  // between the check that the dispatcher is open and the wake-up.
  virtual void Wake() = 0;

  // Keeps the block of a finished task for reuse.
  void Recycle(JsTask* task) {
    if (void* block = JsTaskMemory::Dispose(task)) returned_.Push(block);
  }

  const std::thread::id js_thread_;
  std::atomic<bool> closed_{false};
  JsDispatcherLock lock_;
  bool open_ = false;       // guarded by lock_: posts are queued
  JsTaskList queue_;        // guarded by lock_
  JsBlockStack spare_;      // guarded by lock_: blocks of finished tasks, for posters to reuse
  alignas(kJsCacheLine) JsBlockStack returned_;  // consuming thread only: blocks freed since
                                                 // the last batch was taken
  std::atomic<uint64_t> batches_{0};
};

}  // namespace voice
