// The loop queue and the loop protocol an owner runs on it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/common/x_internal.h"
#include "platform/x_platform.h"

namespace {

// Owns one loop queue for the length of a test; the destructor also runs when a failed ASSERT
// returns early. Two copies would close the same handle, so it must not be copied.
struct Queue {
  XHandle handle = XCreateLoopQueue();
  ~Queue() { XCloseLoopQueue(&handle); }
};

bool operator==(const XLoopMessage& a, const XLoopMessage& b) {
  return a.id == b.id && a.wParam == b.wParam && a.lParam == b.lParam;
}

// Posts raw byte counts and checks the message each one decodes to. An id keeps its low 28 bits:
// 0x0FFFFFFF comes back whole, while 0x1000002A comes back as 0x2A. Counts without the tag, such
// as 5 or 0xEFFFFFFF, get X_LOOP_FOREIGN_ID, with key and overlapped passed on unchanged.
TEST(LoopQueue, ReceivesEachPacketAsItsMessage) {
  struct Case {
    const char* name;
    uint32_t bytes;  // raw byte count on the queue
    uintptr_t key;
    uintptr_t overlapped;
    XLoopMessage expected;
  };
  const Case cases[] = {
      {"message 7", XLoopPacketBytes(7), 0x1234, 0, {7, 0x1234, 0}},
      {"quit message", XLoopPacketBytes(0), 0, 0, {0, 0, 0}},
      {"largest id and values",
       XLoopPacketBytes(0x0FFFFFFF),
       UINTPTR_MAX,
       1,
       {0x0FFFFFFF, UINTPTR_MAX, 1}},
      {"id with top bits set loses them", XLoopPacketBytes(0x1000002A), 2, 3, {0x2A, 2, 3}},
      {"foreign packet with 5 bytes", 5, 0xAB, 0xCD, {X_LOOP_FOREIGN_ID, 0xAB, 0xCD}},
      {"foreign packet just below the tag", 0xEFFFFFFF, 1, 2, {X_LOOP_FOREIGN_ID, 1, 2}},
  };
  Queue queue;
  ASSERT_NE(queue.handle, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(XPostLoopPacket(queue.handle, c.bytes, c.key, c.overlapped), 0);
    XLoopMessage message = {};
    ASSERT_NE(XGetLoopMessage(queue.handle, 0, &message), 0);
    EXPECT_TRUE(message == c.expected)
        << message.id << " " << message.wParam << " " << message.lParam;
  }
}

// All 200 messages are queued before the first is taken, so they must be held at once. Since
// lParam is the complement of wParam, swapped or shortened values would show.
TEST(LoopQueue, KeepsPostingOrderBeyondItsFirstCapacity) {
  Queue queue;
  for (uintptr_t i = 0; i < 200; ++i) ASSERT_NE(XPostLoopMessage(queue.handle, 3, i, ~i), 0);
  for (uintptr_t i = 0; i < 200; ++i) {
    XLoopMessage message;
    ASSERT_NE(XGetLoopMessage(queue.handle, 0, &message), 0);
    ASSERT_EQ(message.wParam, i);
    ASSERT_EQ(message.lParam, ~i);
  }
}

TEST(LoopQueue, EmptyOrNullQueueGivesNoMessageAndLeavesTheRecord) {
  Queue queue;
  const XLoopMessage untouched = {11, 22, 33};
  XLoopMessage message = untouched;
  EXPECT_EQ(XGetLoopMessage(queue.handle, 0, &message), 0);
  EXPECT_EQ(XGetLoopMessage(queue.handle, 5, &message), 0);
  // A null queue must return at once even with an endless timeout; a real wait here would hang the
  // test.
  EXPECT_EQ(XGetLoopMessage(nullptr, X_INFINITE, &message), 0);
  EXPECT_TRUE(message == untouched);
  EXPECT_EQ(XPostLoopMessage(nullptr, 1, 2, 3), 0);
  EXPECT_EQ(XClearLoopMessages(nullptr), 0);
}

TEST(LoopQueue, ClearDropsEverythingQueued) {
  Queue queue;
  for (int i = 0; i < 5; ++i) XPostLoopMessage(queue.handle, 1, i, 0);
  // Five messages are dropped yet the result is 1: it reports success, not a count.
  EXPECT_EQ(XClearLoopMessages(queue.handle), 1);
  XLoopMessage message;
  EXPECT_EQ(XGetLoopMessage(queue.handle, 0, &message), 0);
}

TEST(LoopQueue, ClosingTwiceDoesNothing) {
  XHandle queue = XCreateLoopQueue();
  XPostLoopMessage(queue, 1, 0, 0);
  XCloseLoopQueue(&queue);
  EXPECT_EQ(queue, nullptr);
  XCloseLoopQueue(&queue);
  EXPECT_EQ(queue, nullptr);
}

XHandle FailingThreadCreator(XThreadRoutine, void*, int, int) { return nullptr; }
uint32_t Idle(void*) { return 0; }

TEST(LoopThread, FailedThreadCreationLeavesANullQueue) {
  // Starts from a value that is not null, so the null found afterwards must have been written by
  // the call.
  XHandle queue = reinterpret_cast<XHandle>(0x1);
  EXPECT_EQ(XCreateLoopThreadWith(FailingThreadCreator, Idle, nullptr, 0, 0, &queue), nullptr);
  EXPECT_EQ(queue, nullptr);
}

// Memory that a message owns; the drain must free it.
struct Payload {
  std::atomic<int>* freed;
  ~Payload() { ++*freed; }
};

// A small owner that follows the loop protocol: handler 0 quits, 1 records, 2 holds the loop
// inside a handler until released, 3 carries a Payload, 4 arms a timer whose callback holds
// the loop inside its wait (timers fire only there) until released.
class LoopOwner {
 public:
  // Ids below kHandlerCount reach Dispatch; Run takes others off the queue and ignores them. A new
  // id therefore needs a value below kHandlerCount.
  enum : uint32_t {
    kQuit = 0,
    kRecord = 1,
    kHold = 2,
    kPayload = 3,
    kReportWaiting = 4,
    kHandlerCount = 5
  };

  // The events exist before the thread starts, since handlers set and wait on them. They are
  // manual-reset, so once set they stay set for later waits.
  LoopOwner() {
    entered_ = XEventCreate(1, 0);
    release_ = XEventCreate(1, 0);
    waiting_ = XEventCreate(1, 0);
    thread_ = XCreateLoopThread(Routine, this, 0, 0, &loop_);
  }
  // Ends the thread before closing the events it may still wait on. After an earlier
  // FinishShutdown, loop_ is null and the repeated post merely fails.
  ~LoopOwner() {
    Shutdown();
    XEventClose(&entered_);
    XEventClose(&release_);
    XEventClose(&waiting_);
  }

  void Post(uint32_t id, uintptr_t wParam = 0, uintptr_t lParam = 0) {
    ASSERT_NE(XPostLoopMessage(loop_, id, wParam, lParam), 0);
  }
  // The message owns the new Payload through wParam, and whichever takes it, Dispatch or the drain
  // in Run, deletes it.
  void PostPayload() { Post(kPayload, reinterpret_cast<uintptr_t>(new Payload{&freed_})); }

  // The owner's shutdown: clear the flag, post quit, then wait and close.
  void Shutdown() {
    BeginShutdown();
    FinishShutdown();
  }
  // The flag alone would not wake a loop asleep in its endless wait; the quit message does.
  void BeginShutdown() {
    running_.store(false, std::memory_order_relaxed);
    XPostLoopMessage(loop_, kQuit, 0, 0);
  }
  // The queue is closed after the thread has ended, because Run reads loop_ until its drain is
  // done.
  void FinishShutdown() {
    if (thread_ == nullptr) return;
    XWaitPumpMessages(thread_);
    XCloseThread(&thread_);
    XCloseLoopQueue(&loop_);
  }

  XHandle thread_ = nullptr;
  XHandle loop_ = nullptr;
  XHandle entered_ = nullptr;
  XHandle release_ = nullptr;
  XHandle waiting_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<int> freed_{0};
  // Written by the loop thread only, read after it has ended.
  std::vector<XLoopMessage> handled_;
  std::vector<uint32_t> drained_;

 private:
  static uint32_t Routine(void* context) {
    static_cast<LoopOwner*>(context)->Run();
    return 0;
  }

  void Run() {
    // If a shutdown clears the flag before the thread gets here, this store sets it again, and the
    // quit message then ends the loop through Dispatch.
    running_.store(true, std::memory_order_relaxed);
    XLoopMessage message;
    while (running_.load(std::memory_order_relaxed)) {
      if (!XGetLoopMessage(loop_, X_INFINITE, &message)) break;
      if (message.id < kHandlerCount) {
        handled_.push_back(message);
        Dispatch(message);
      }
    }
    // Destroyed on the loop thread, before the drain. timer_ is still null if no kReportWaiting
    // came, which the call accepts.
    XTimerDestroy(&timer_);
    // Timeout 0 stops at the empty queue. No handler runs here, so a Payload has to be deleted by
    // hand.
    while (XGetLoopMessage(loop_, 0, &message)) {
      drained_.push_back(message.id);
      if (message.id == kPayload) delete reinterpret_cast<Payload*>(message.wParam);
    }
  }

  void Dispatch(const XLoopMessage& message) {
    switch (message.id) {
      case kQuit:
        running_.store(false, std::memory_order_relaxed);
        break;
      case kHold:
        // Once entered_ is set, the test knows that whatever it posts next queues up behind this
        // handler.
        XEventSet(entered_);
        XEventWait(release_);
        break;
      case kPayload:
        delete reinterpret_cast<Payload*>(message.wParam);
        break;
      case kReportWaiting:
        timer_ = XTimerCreate(
            this,
            [](void* context) {
              LoopOwner* owner = static_cast<LoopOwner*>(context);
              XEventSet(owner->waiting_);
              XEventWait(owner->release_);
            },
            this);
        // Due at once, but the callback cannot run until Dispatch returns and Run waits on the
        // queue again.
        XTimerSet(timer_, 0, 0);
        break;
      default:
        break;
    }
  }

  XHandle timer_ = nullptr;
};

std::vector<uint32_t> Ids(const std::vector<XLoopMessage>& messages) {
  std::vector<uint32_t> ids;
  for (const XLoopMessage& m : messages) ids.push_back(m.id);
  return ids;
}

TEST(LoopThread, HandlesMessagesFromOnePosterInOrderWithTheirValues) {
  LoopOwner owner;
  ASSERT_NE(owner.thread_, nullptr);
  ASSERT_NE(owner.loop_, nullptr);
  owner.Post(LoopOwner::kRecord, 0x1234, 0);
  for (uintptr_t i = 1; i <= 50; ++i) owner.Post(LoopOwner::kRecord, i, 1000 + i);
  owner.Post(X_LOOP_FOREIGN_ID, 9, 9);
  owner.Post(LoopOwner::kQuit);
  // Waits without clearing the flag, so the quit is handled by Dispatch, not drained. The count is
  // 1 + 50 records and the quit, 52; the foreign message is skipped.
  XWaitPumpMessages(owner.thread_);

  ASSERT_EQ(owner.handled_.size(), 52u);
  EXPECT_TRUE(owner.handled_[0] == (XLoopMessage{LoopOwner::kRecord, 0x1234, 0}));
  for (uintptr_t i = 1; i <= 50; ++i) {
    EXPECT_TRUE(owner.handled_[i] == (XLoopMessage{LoopOwner::kRecord, i, 1000 + i}));
  }
  EXPECT_EQ(owner.handled_[51].id, LoopOwner::kQuit);
  EXPECT_TRUE(owner.drained_.empty());
}

TEST(LoopThread, ShutdownDuringAHandlerDrainsTheRestAndFreesTheirMemory) {
  LoopOwner owner;
  owner.Post(LoopOwner::kHold);
  ASSERT_EQ(XEventWait(owner.entered_), X_WAIT_OBJECT_0);

  // Messages queued behind the running handler, then the shutdown's flag and quit.
  owner.PostPayload();
  owner.Post(LoopOwner::kRecord);
  owner.PostPayload();
  // The flag must be cleared before release_ is set, or the loop could go on to handle the first
  // Payload.
  owner.BeginShutdown();
  XEventSet(owner.release_);
  owner.FinishShutdown();

  EXPECT_EQ(Ids(owner.handled_), std::vector<uint32_t>{LoopOwner::kHold});
  EXPECT_EQ(owner.drained_, (std::vector<uint32_t>{LoopOwner::kPayload, LoopOwner::kRecord,
                                                   LoopOwner::kPayload, LoopOwner::kQuit}));
  EXPECT_EQ(owner.freed_.load(), 2);
}

TEST(LoopThread, ShutdownWhileWaitingHandlesTheFirstMessageOnly) {
  LoopOwner owner;
  owner.Post(LoopOwner::kRecord);
  owner.PostPayload();
  owner.Post(LoopOwner::kReportWaiting);
  ASSERT_EQ(XEventWait(owner.waiting_), X_WAIT_OBJECT_0);

  // The loop is inside its wait: the first message is handled, then the cleared flag ends
  // the loop and the rest, the quit among them, are drained.
  owner.running_.store(false, std::memory_order_relaxed);
  owner.Post(LoopOwner::kRecord, 77);
  owner.PostPayload();
  owner.BeginShutdown();
  XEventSet(owner.release_);
  owner.FinishShutdown();

  EXPECT_EQ(Ids(owner.handled_),
            (std::vector<uint32_t>{LoopOwner::kRecord, LoopOwner::kPayload,
                                   LoopOwner::kReportWaiting, LoopOwner::kRecord}));
  EXPECT_EQ(owner.handled_.back().wParam, 77u);
  EXPECT_EQ(owner.drained_, (std::vector<uint32_t>{LoopOwner::kPayload, LoopOwner::kQuit}));
  // One Payload was deleted by its handler, the other by the drain.
  EXPECT_EQ(owner.freed_.load(), 2);
}

}  // namespace
