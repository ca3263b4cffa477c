// Counter and pacing, events and waits, timers, atomics, the spin lock, the trace and
// critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/common/x_internal.h"
#include "platform/x_platform.h"

namespace {

// One second is f ticks, so converting f must give exactly 1000 ms and 1000000000 ns, and back.
TEST(Counter, ConvertsThroughTheFrequency) {
  const uint64_t f = XPerfFrequency();
  ASSERT_GT(f, 0u);
  EXPECT_EQ(XPerfFrequency(), f);
  EXPECT_EQ(XTicksToMs(f), 1000u);
  EXPECT_EQ(XTicksToNs(f), 1000000000u);
  EXPECT_EQ(XMsToTicks(1000), f);
  EXPECT_EQ(XNsToTicks(1000000000), f);
  // The largest count must come out as UINT64_MAX, not as a wrapped product.
  EXPECT_EQ(XMsToTicks(UINT64_MAX), UINT64_MAX);
  const uint64_t a = XPerfCounter();
  const uint64_t b = XPerfCounter();
  EXPECT_GE(b, a);
  EXPECT_GE(XNowNs(), XTicksToNs(b));
}

// The wait is the period capped at 1000000 ns, or at 500000 when extra is 1: 1200000 gives 1000000
// or 500000, while 300000 stays as it is.
TEST(Pacing, SplitsAPeriodIntoAWaitAndASpin) {
  const uint64_t margin = XNsToTicks(10000);
  struct Case {
    uint64_t periodNs;
    int extra;
    uint64_t wait;
  };
  const Case cases[] = {
      {1000000, 0, 1000000}, {1000000, 1, 500000}, {1200000, 0, 1000000}, {1200000, 1, 500000},
      {300000, 0, 300000},   {300000, 1, 300000},  {500000, 1, 500000},   {0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.periodNs << " extra " << c.extra);
    uint64_t spin = 7;
    EXPECT_EQ(XSplitPeriod(c.periodNs, c.extra, &spin), c.wait);
    const uint64_t ticks = XNsToTicks(c.periodNs);
    // The spin target is the whole period less 10000 ns, in ticks. At 10 MHz, 1000000 ns is 10000
    // ticks and the margin 100, which leaves 9900; the zero period has nothing to subtract from
    // and stays 0.
    EXPECT_EQ(spin, ticks > margin ? ticks - margin : ticks);
  }
  uint64_t spin;
  EXPECT_EQ(XSplitRate(1000.0f, 0, &spin), 1000000u);
  EXPECT_EQ(XSplitRate(0.0f, 0, &spin), 0u);
  EXPECT_EQ(XSplitRate(-5.0f, 1, &spin), 0u);
}

// The arguments are manual reset, then initial state. A successful wait uses up the auto-reset
// event, which is why the second poll and the last wait time out; the manual one stays set until
// XEventReset.
TEST(Event, AutoResetReleasesOneWaitAndManualResetStaysSet) {
  XHandle autoEvent = XEventCreate(0, 1);
  XHandle manualEvent = XEventCreate(1, 1);
  EXPECT_EQ(XEventPoll(autoEvent), X_WAIT_OBJECT_0);
  EXPECT_EQ(XEventPoll(autoEvent), X_WAIT_TIMEOUT);
  EXPECT_EQ(XEventPoll(manualEvent), X_WAIT_OBJECT_0);
  EXPECT_EQ(XEventWait(manualEvent), X_WAIT_OBJECT_0);
  EXPECT_NE(XEventReset(manualEvent), 0);
  EXPECT_EQ(XEventWaitUs(manualEvent, 1000), X_WAIT_TIMEOUT);
  EXPECT_NE(XEventSet(autoEvent), 0);
  EXPECT_EQ(XEventWaitNs(autoEvent, 1000000), X_WAIT_OBJECT_0);
  EXPECT_EQ(XEventWaitMs(autoEvent, 1), X_WAIT_TIMEOUT);
  XEventClose(&autoEvent);
  XEventClose(&manualEvent);
  EXPECT_EQ(autoEvent, nullptr);
  XEventClose(&autoEvent);
}

// Each call returns 0 at once, so even the unbounded XEventWait does not block on a null handle.
TEST(Event, NullHandleDoesNothing) {
  EXPECT_EQ(XEventWait(nullptr), 0u);
  EXPECT_EQ(XEventPoll(nullptr), 0u);
  EXPECT_EQ(XEventWaitNs(nullptr, 5), 0u);
  EXPECT_EQ(XEventSet(nullptr), 0);
  EXPECT_EQ(XEventReset(nullptr), 0);
  EXPECT_EQ(XEventPulse(nullptr), 0);
  EXPECT_EQ(XEventWaitPrecise(nullptr, 5, 5, 0, nullptr), 0u);
}

struct PulseWaiter {
  XHandle event;
  XHandle waiting;
  std::atomic<uint32_t> result{0xDEAD};
};

TEST(Event, PulseReleasesTheWaiterAndLeavesTheEventReset) {
  for (int manual = 0; manual <= 1; ++manual) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    PulseWaiter waiter;
    waiter.event = XEventCreate(manual, 0);
    waiter.waiting = XEventCreate(1, 0);
    XHandle thread = XCreateThread(
        [](void* context) -> uint32_t {
          PulseWaiter* w = static_cast<PulseWaiter*>(context);
          XEventSet(w->waiting);
          w->result = XEventWait(w->event);
          return 0;
        },
        &waiter, 0, 0);
    XEventWait(waiter.waiting);
    // The waiter may not have entered its wait yet: pulse until it is released.
    while (XEventPoll(thread) == X_WAIT_TIMEOUT) {
      XEventPulse(waiter.event);
      XEventWaitMs(thread, 1);
    }
    EXPECT_EQ(waiter.result.load(), X_WAIT_OBJECT_0);
    EXPECT_EQ(XEventPoll(waiter.event), X_WAIT_TIMEOUT);
    XCloseThread(&thread);
    XEventClose(&waiter.event);
    XEventClose(&waiter.waiting);
  }
}

TEST(PreciseWait, ReturnsAtOnceWhenSignalled) {
  XHandle event = XEventCreate(1, 1);
  uint64_t final = 12345;
  EXPECT_EQ(XEventWaitPrecise(event, 1000000000, XMsToTicks(1000), 0, &final), X_WAIT_OBJECT_0);
  EXPECT_EQ(final, 12345u);
  EXPECT_EQ(XEventWaitPreciseShort(event, 1000, 1), X_WAIT_OBJECT_0);
  XEventClose(&event);
}

TEST(PreciseWait, SpinsToTheThresholdAfterATimeOut) {
  XHandle event = XEventCreate(1, 0);
  const uint64_t spin = XMsToTicks(2);
  const uint64_t start = XPerfCounter();
  uint64_t final = 0;
  EXPECT_EQ(XEventWaitPrecise(event, 1000000, spin, start, &final), X_WAIT_TIMEOUT);
  // The spin is measured from start, so the wait of 1 ms counts towards the 2 ms; final must be a
  // counter reading no earlier than that.
  EXPECT_GE(final - start, spin);
  EXPECT_LE(final, XPerfCounter());
  EXPECT_EQ(XEventWaitPreciseShort(event, 100000, XNsToTicks(200000)), X_WAIT_TIMEOUT);
  XEventClose(&event);
}

struct TimerProbe {
  int fired = 0;
  uint64_t thread = 0;
  XHandle queue = nullptr;
  XHandle timer = nullptr;
};

void OnTimer(void* context) {
  TimerProbe* probe = static_cast<TimerProbe*>(context);
  // Callbacks run on the thread that waits, so a plain int is enough.
  ++probe->fired;
  probe->thread = XCurrentThreadId();
}

TEST(Timer, FiresOnlyDuringAnAlertableWaitOfTheSettingThread) {
  TimerProbe probe;
  XHandle queue = XCreateLoopQueue();
  XHandle timer = XTimerCreate(&probe, OnTimer, &probe);
  ASSERT_NE(timer, nullptr);
  ASSERT_NE(XTimerSet(timer, 1, 0), 0);

  // Due long before these waits end, yet neither is alertable.
  XHandle event = XEventCreate(1, 0);
  EXPECT_EQ(XEventWaitMs(event, 30), X_WAIT_TIMEOUT);
  EXPECT_EQ(XEventWaitPrecise(event, 10000000, 1, 0, nullptr), X_WAIT_TIMEOUT);
  EXPECT_EQ(probe.fired, 0);

  // The loop queue's wait is alertable: the timer fires, and the wait goes on to time out.
  XLoopMessage message;
  EXPECT_EQ(XGetLoopMessage(queue, 30, &message), 0);
  EXPECT_EQ(probe.fired, 1);
  EXPECT_EQ(probe.thread, XCurrentThreadId());

  // A one-shot timer fires once.
  EXPECT_EQ(XGetLoopMessage(queue, 10, &message), 0);
  EXPECT_EQ(probe.fired, 1);

  XTimerDestroy(&timer);
  EXPECT_EQ(timer, nullptr);
  XTimerDestroy(&timer);
  XEventClose(&event);
  XCloseLoopQueue(&queue);
}

struct GateProbe {
  XHandle gate;
  int fired = 0;
};

TEST(Timer, FiresDuringThePumpingWait) {
  // The thread ends only once the timer has fired on this thread.
  GateProbe probe;
  probe.gate = XEventCreate(1, 0);
  XHandle timer = XTimerCreate(
      &probe,
      [](void* context) {
        GateProbe* p = static_cast<GateProbe*>(context);
        ++p->fired;
        XEventSet(p->gate);
      },
      &probe);
  XTimerSet(timer, 0, 0);
  XHandle thread = XCreateThread(
      [](void* context) -> uint32_t { return XEventWait(static_cast<GateProbe*>(context)->gate); },
      &probe, 0, 0);
  // If this wait did not let timers run, the callback could never open the gate, and both threads
  // would wait forever.
  XWaitPumpMessages(thread);
  EXPECT_EQ(probe.fired, 1);
  XCloseThread(&thread);
  XTimerDestroy(&timer);
  XEventClose(&probe.gate);
}

TEST(Timer, PeriodicTimerKeepsFiringUntilDestroyedByItsCallback) {
  TimerProbe probe;
  probe.queue = XCreateLoopQueue();
  probe.timer = XTimerCreate(
      &probe,
      [](void* context) {
        TimerProbe* p = static_cast<TimerProbe*>(context);
        if (++p->fired == 3) {
          // Destroys the timer from inside its own callback and nulls probe.timer; no fourth call
          // may follow.
          XTimerDestroy(&p->timer);
          // Ends the endless wait this callback is running in; without a message the test would
          // hang.
          XPostLoopMessage(p->queue, 5, 0, 0);
        }
      },
      &probe);
  XTimerSet(probe.timer, 1, 1);
  XLoopMessage message;
  ASSERT_NE(XGetLoopMessage(probe.queue, X_INFINITE, &message), 0);
  EXPECT_EQ(message.id, 5u);
  EXPECT_EQ(probe.fired, 3);
  EXPECT_EQ(probe.timer, nullptr);
  XCloseLoopQueue(&probe.queue);
}

TEST(Timer, NeedsAnOwner) {
  int context = 0;
  EXPECT_EQ(XTimerCreate(nullptr, OnTimer, &context), nullptr);
  EXPECT_EQ(XTimerSet(nullptr, 1, 0), 0);
}

// Increment and decrement return the new value, the exchanges the old one. XAtomicCompareExchange
// takes the new value before the expected one: with v at 9, (1, 8) changes nothing and (1, 9)
// stores 1, and both return 9. Success is told by comparing the result with the expected value.
TEST(Atomics, ReturnTheNewOrTheOldValue) {
  volatile int32_t v = 5;
  EXPECT_EQ(XAtomicIncrement(&v), 6);
  EXPECT_EQ(XAtomicDecrement(&v), 5);
  EXPECT_EQ(XAtomicExchange(&v, 9), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(XAtomicCompareExchange(&v, 1, 8), 9);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(XAtomicCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
}

struct LockProbe {
  XSpinLock* lock;
  XHandle section;
  std::atomic<int> tried{-1};
};

// Runs a try on another thread and returns its result.
int TryOnAnotherThread(LockProbe* probe, XThreadRoutine routine) {
  XHandle thread = XCreateThread(routine, probe, 0, 0);
  // The thread has ended before tried is read, so probe can live on the caller's stack.
  XWaitPumpMessages(thread);
  XCloseThread(&thread);
  return probe->tried.load();
}

uint32_t TrySpinLock(void* context) {
  LockProbe* probe = static_cast<LockProbe*>(context);
  probe->tried = XSpinLockTry(probe->lock);
  // Released on the thread that took it, before that thread ends; otherwise the lock would stay
  // held.
  if (probe->tried) XSpinLockUnlock(probe->lock);
  return 0;
}

// The count follows the nesting: the try makes it 1, XSpinLockLock 2, and two unlocks bring it to
// 0, where flag and owner are cleared. Unlike XSpinLockLock, a try refuses even the owner, so its
// 0 means held by anyone.
TEST(SpinLock, OwnerMayLockAgainButNotTryAgain) {
  XSpinLock lock = {0, 0, 0};
  LockProbe probe{&lock, nullptr};
  ASSERT_EQ(XSpinLockTry(&lock), 1);
  EXPECT_EQ(lock.count, 1);
  EXPECT_EQ(lock.owner, XCurrentThreadId());
  EXPECT_EQ(XSpinLockTry(&lock), 0);
  XSpinLockLock(&lock);
  EXPECT_EQ(lock.count, 2);
  EXPECT_EQ(TryOnAnotherThread(&probe, TrySpinLock), 0);

  XSpinLockUnlock(&lock);
  EXPECT_EQ(lock.flag, 1);
  EXPECT_EQ(TryOnAnotherThread(&probe, TrySpinLock), 0);
  XSpinLockUnlock(&lock);
  EXPECT_EQ(lock.flag, 0);
  EXPECT_EQ(lock.owner, 0u);
  EXPECT_EQ(TryOnAnotherThread(&probe, TrySpinLock), 1);
  // Unlocking a free lock leaves count at 0 and does not take it to -1.
  XSpinLockUnlock(&lock);
  EXPECT_EQ(lock.count, 0);
}

// counter is a plain int, so an update lost between the threads would leave it under 2 * 20000 =
// 40000. The nested lock checks that the inner unlock does not let the other thread in.
TEST(SpinLock, KeepsCountsExactAcrossThreads) {
  struct Shared {
    XSpinLock lock = {0, 0, 0};
    int counter = 0;
  } shared;
  XThreadRoutine work = [](void* context) -> uint32_t {
    Shared* s = static_cast<Shared*>(context);
    for (int i = 0; i < 20000; ++i) {
      XSpinLockLock(&s->lock);
      XSpinLockLock(&s->lock);
      ++s->counter;
      XSpinLockUnlock(&s->lock);
      XSpinLockUnlock(&s->lock);
    }
    return 0;
  };
  XHandle a = XCreateThread(work, &shared, 0, 0);
  XHandle b = XCreateThread(work, &shared, 0, 0);
  XWaitPumpMessages(a);
  XWaitPumpMessages(b);
  XCloseThread(&a);
  XCloseThread(&b);
  EXPECT_EQ(shared.counter, 40000);
  EXPECT_EQ(shared.lock.flag, 0);
}

uint32_t TryCriticalSection(void* context) {
  LockProbe* probe = static_cast<LockProbe*>(context);
  probe->tried = XCriticalSectionTryEnter(probe->section);
  // A critical section belongs to the thread that entered it, so it is left here and not by the
  // test.
  if (probe->tried) XCriticalSectionLeave(probe->section);
  return 0;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  XHandle section = XCriticalSectionCreate();
  ASSERT_NE(section, nullptr);
  LockProbe probe{nullptr, section};
  XCriticalSectionEnter(section);
  // Here a try by the owner succeeds, unlike with the spin lock, and adds a level, so two leaves
  // are needed before another thread can enter.
  EXPECT_NE(XCriticalSectionTryEnter(section), 0);
  EXPECT_EQ(TryOnAnotherThread(&probe, TryCriticalSection), 0);
  XCriticalSectionLeave(section);
  XCriticalSectionLeave(section);
  EXPECT_NE(TryOnAnotherThread(&probe, TryCriticalSection), 0);
  EXPECT_EQ(XCriticalSectionTryEnter(nullptr), 0);
  XCriticalSectionDestroy(&section);
  EXPECT_EQ(section, nullptr);
  XCriticalSectionDestroy(&section);
}

#if !defined(_WIN32)
// The prefix is file(line):function: and no newline is added, so the two traces join. The message
// alone is cut, 600 characters to 511; the prefix does not count towards the limit.
TEST(Trace, WritesThePrefixAndTheCutMessage) {
  testing::internal::CaptureStderr();
  XTrace("a.cc", 12, "Fn", "v=%d", 5);
  XTrace("b.cc", 3, "G", "%s", std::string(600, 'x').c_str());
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "a.cc(12):Fn:v=5b.cc(3):G:" + std::string(511, 'x'));
}
#endif

}  // namespace
