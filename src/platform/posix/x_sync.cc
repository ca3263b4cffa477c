// POSIX: the monotonic counter, events and waits, timers fired by alertable waits, critical
// sections, atomics, thread ids and the trace output.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/common/x_internal.h"
#include "platform/posix/x_posix.h"

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kNsPerMs = 1000000;

// A timer armed by XTimerSet belongs to the thread that set it: only that thread's alertable
// waits fire it. All timers sit in one list so that any thread may destroy one.
struct XTimerRecord {
  void* owner_;
  XTimerCallback callback_;
  void* context_;
  // Set by XTimerSet; it has no meaning until the timer is armed.
  pthread_t thread_;
  bool armed_;
  // An absolute time on the XMonotonicNs clock, not a delay.
  uint64_t dueNs_;
  // 0 marks a one-shot timer, which is disarmed when it is taken.
  uint64_t periodNs_;
  XTimerRecord* prev_;
  XTimerRecord* next_;
};

// Guards the list and the fields of each record in it. XWaitLocked reads the timers while holding
// its own mutex, so code that holds this one must not lock a waitable or a loop queue.
pthread_mutex_t g_timer_mutex = PTHREAD_MUTEX_INITIALIZER;
XTimerRecord* g_timers = nullptr;

// A due time equal to now counts as due, matching the test in XWaitLocked; otherwise that wait
// could report timers run when none had.
bool IsDueForThisThread(const XTimerRecord* timer, uint64_t now) {
  return timer->armed_ && timer->dueNs_ <= now && pthread_equal(timer->thread_, pthread_self());
}

// Takes one due timer of this thread and moves it to its next due time (or disarms it).
bool TakeDueTimer(uint64_t now, XTimerCallback* callback, void** context) {
  pthread_mutex_lock(&g_timer_mutex);
  XTimerRecord* timer = g_timers;
  while (timer != nullptr && !IsDueForThisThread(timer, now)) timer = timer->next_;
  if (timer != nullptr) {
    *callback = timer->callback_;
    *context = timer->context_;
    // With due time 100, period 30 and now 170, the due time steps through 130 and 160 to 190: one
    // call now, and the original rhythm is kept.
    if (timer->periodNs_ == 0) {
      timer->armed_ = false;
    } else {
      // Periods missed outside an alertable wait fire once, as one queued call would.
      while (timer->dueNs_ <= now) timer->dueNs_ += timer->periodNs_;
    }
  }
  pthread_mutex_unlock(&g_timer_mutex);
  // Only the pointer is compared; the record must not be read after the unlock, since another
  // thread may free it.
  return timer != nullptr;
}

// Wraps a recursive mutex, so the holding thread may enter again and must leave as many times as
// it entered.
struct XCriticalSection {
  pthread_mutex_t mutex_;
};

XWaitable* AsWaitable(XHandle handle) { return static_cast<XWaitable*>(handle); }

bool IsEvent(XHandle handle) { return AsWaitable(handle)->kind_ == X_KIND_EVENT; }

}  // namespace

uint64_t XMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// Compares against the room left above now, since now + ns itself could wrap to a time in the
// past. A huge ns therefore means waiting without a deadline.
uint64_t XDeadlineAfterNs(uint64_t ns) {
  const uint64_t now = XMonotonicNs();
  return ns >= X_NO_DEADLINE - now ? X_NO_DEADLINE : now + ns;
}

// The clock must be the one XMonotonicNs reads, because XCondWaitUntil passes absolute times from
// it. The default clock is wall time, against which those deadlines would be meaningless.
int XInitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int result = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return result;
}

// May return early without a signal, and does not say why it returned; XWaitLocked therefore tests
// its condition and the clock again each time.
void XCondWaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, uint64_t deadlineNs) {
  if (deadlineNs == X_NO_DEADLINE) {
    pthread_cond_wait(cond, mutex);
    return;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(deadlineNs / kNsPerSecond);
  // The remainder stays below one second, as timespec demands: 2500000000 ns becomes 2 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(deadlineNs % kNsPerSecond);
  pthread_cond_timedwait(cond, mutex, &ts);
}

// The result may lie in the past, which tells XWaitLocked to run the timers now. Timers set by
// other threads are passed over.
uint64_t XNextTimerDueNs() {
  uint64_t next = X_NO_DEADLINE;
  pthread_mutex_lock(&g_timer_mutex);
  for (XTimerRecord* t = g_timers; t != nullptr; t = t->next_) {
    if (t->armed_ && t->dueNs_ < next && pthread_equal(t->thread_, pthread_self())) {
      next = t->dueNs_;
    }
  }
  pthread_mutex_unlock(&g_timer_mutex);
  return next;
}

int XRunDueTimers() {
  // Each due timer moves past `now` when taken, so each fires at most once per call.
  const uint64_t now = XMonotonicNs();
  int ran = 0;
  XTimerCallback callback;
  void* context;
  // Each round searches from the head of the list again, because the callback just run may have
  // changed the links.
  while (TakeDueTimer(now, &callback, &context)) {
    // The lock is released: the callback may set or destroy timers, its own included.
    callback(context);
    ++ran;
  }
  return ran;
}

// waiters_ is raised under the mutex before the first test, so XEventPulse can tell whether anyone
// is there to take a signal.
uint32_t XWaitOn(XWaitable* waitable, uint64_t deadlineNs, bool alertable) {
  pthread_mutex_lock(&waitable->mutex_);
  ++waitable->waiters_;
  // Taken before waiting: a later pulse makes the counts differ and releases this thread, even
  // though signalled_ is false by then.
  const uint64_t pulses = waitable->pulses_;
  const uint32_t result =
      XWaitLocked(&waitable->mutex_, &waitable->cond_, deadlineNs, alertable, [&] {
        if (waitable->signalled_) {
          // The test and the reset happen under one hold of the mutex, so a single waiter takes
          // each auto-reset signal.
          if (!waitable->manualReset_) waitable->signalled_ = false;
          return true;
        }
        return waitable->pulses_ != pulses;
      });
  --waitable->waiters_;
  pthread_mutex_unlock(&waitable->mutex_);
  return result;
}

// The counter ticks in nanoseconds, so the frequency must stay one billion for the tick
// conversions to hold.
uint64_t XPerfFrequency() { return kNsPerSecond; }
uint64_t XPerfCounter() { return XMonotonicNs(); }

// calloc leaves waiters_ and pulses_ at zero. The handle is released with XEventClose.
XHandle XEventCreate(int manualReset, int initialState) {
  XWaitable* event = static_cast<XWaitable*>(calloc(1, sizeof(XWaitable)));
  if (event == nullptr) return nullptr;
  if (pthread_mutex_init(&event->mutex_, nullptr) != 0) {
    free(event);
    return nullptr;
  }
  if (XInitMonotonicCond(&event->cond_) != 0) {
    pthread_mutex_destroy(&event->mutex_);
    free(event);
    return nullptr;
  }
  event->kind_ = X_KIND_EVENT;
  event->manualReset_ = manualReset != 0;
  event->signalled_ = initialState != 0;
  return event;
}

uint32_t XEventWait(XHandle event) {
  if (event == nullptr) return 0;
  return XWaitOn(AsWaitable(event), X_NO_DEADLINE, false);
}

// The deadline is already reached, but readiness is tested first: a signalled event succeeds, and
// an auto-reset one is consumed. Otherwise the call times out without blocking.
uint32_t XEventPoll(XHandle event) {
  if (event == nullptr) return 0;
  return XWaitOn(AsWaitable(event), XMonotonicNs(), false);
}

// Rounds down, so 250 ns waits 200 and anything under 100 ns acts as a poll.
uint32_t XEventWaitNs(XHandle event, uint64_t ns) {
  if (event == nullptr) return 0;
  // The Windows wait counts in 100 ns units; keep the same grain.
  return XWaitOn(AsWaitable(event), XDeadlineAfterNs(ns / 100 * 100), false);
}

// All waiters wake, but on an auto-reset event the first to get the mutex clears the signal and
// the others wait on. Two sets with no wait between them release only one thread. Thread handles
// are refused.
int XEventSet(XHandle event) {
  if (event == nullptr || !IsEvent(event)) return 0;
  XWaitable* e = AsWaitable(event);
  pthread_mutex_lock(&e->mutex_);
  e->signalled_ = true;
  pthread_cond_broadcast(&e->cond_);
  pthread_mutex_unlock(&e->mutex_);
  return 1;
}

int XEventReset(XHandle event) {
  if (event == nullptr || !IsEvent(event)) return 0;
  XWaitable* e = AsWaitable(event);
  pthread_mutex_lock(&e->mutex_);
  e->signalled_ = false;
  pthread_mutex_unlock(&e->mutex_);
  return 1;
}

int XEventPulse(XHandle event) {
  if (event == nullptr || !IsEvent(event)) return 0;
  XWaitable* e = AsWaitable(event);
  pthread_mutex_lock(&e->mutex_);
  if (e->manualReset_) {
    // Every thread waiting now sees the new pulse count; later waiters do not.
    ++e->pulses_;
    e->signalled_ = false;
  } else {
    // One waiter consumes the signal; with none, the event just stays reset.
    e->signalled_ = e->waiters_ > 0;
  }
  pthread_cond_broadcast(&e->cond_);
  pthread_mutex_unlock(&e->mutex_);
  return 1;
}

// Nobody may be waiting on the event, as its mutex and condition are destroyed. A thread handle is
// passed on to its own close.
void XEventClose(XHandle* event) {
  if (*event == nullptr) return;
  if (!IsEvent(*event)) {
    XCloseThreadRecord(event);
    return;
  }
  XWaitable* e = AsWaitable(*event);
  pthread_cond_destroy(&e->cond_);
  pthread_mutex_destroy(&e->mutex_);
  free(e);
  *event = nullptr;
}

// The timer starts unarmed and cannot fire until XTimerSet. Its fields are filled before the lock
// is taken, so no other thread sees a half-built record.
XHandle XTimerCreate(void* owner, XTimerCallback callback, void* context) {
  if (owner == nullptr) return nullptr;
  XTimerRecord* timer = static_cast<XTimerRecord*>(calloc(1, sizeof(XTimerRecord)));
  if (timer == nullptr) return nullptr;
  timer->owner_ = owner;
  timer->callback_ = callback;
  timer->context_ = context;
  pthread_mutex_lock(&g_timer_mutex);
  timer->next_ = g_timers;
  if (g_timers != nullptr) g_timers->prev_ = timer;
  g_timers = timer;
  pthread_mutex_unlock(&g_timer_mutex);
  return timer;
}

// Must be called on the thread whose alertable waits are to run the callback; setting the timer
// again from another thread moves it there. A due time of 0 fires at the next alertable wait.
// Without a callback the timer stays unarmed, yet the call returns 1.
int XTimerSet(XHandle timer, uint32_t dueMs, uint32_t periodMs) {
  if (timer == nullptr) return 0;
  XTimerRecord* t = static_cast<XTimerRecord*>(timer);
  pthread_mutex_lock(&g_timer_mutex);
  t->thread_ = pthread_self();
  // kNsPerMs is 64-bit, so the product cannot overflow for any 32-bit count.
  t->dueNs_ = XDeadlineAfterNs(dueMs * kNsPerMs);
  t->periodNs_ = periodMs * kNsPerMs;
  t->armed_ = t->callback_ != nullptr;
  pthread_mutex_unlock(&g_timer_mutex);
  return 1;
}

void XTimerDestroy(XHandle* timer) {
  if (*timer == nullptr) return;
  XTimerRecord* t = static_cast<XTimerRecord*>(*timer);
  pthread_mutex_lock(&g_timer_mutex);
  // A null prev_ marks the head of the list, so g_timers itself must move on.
  if (t->prev_ != nullptr)
    t->prev_->next_ = t->next_;
  else
    g_timers = t->next_;
  if (t->next_ != nullptr) t->next_->prev_ = t->prev_;
  pthread_mutex_unlock(&g_timer_mutex);
  free(t);
  *timer = nullptr;
}

int32_t XAtomicIncrement(volatile int32_t* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

int32_t XAtomicDecrement(volatile int32_t* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

// Returns the previous value; the spin lock relies on this, as 0 back from storing 1 means the
// lock was free. The full ordering here also covers that lock's relaxed owner accesses.
int32_t XAtomicExchange(volatile int32_t* target, int32_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Returns the value found in either case, as a failed exchange writes it into comparand. With 5 in
// the target, comparand 5 and value 9 return 5 and store 9; comparand 4 also returns 5 but stores
// nothing.
int32_t XAtomicCompareExchange(volatile int32_t* target, int32_t value, int32_t comparand) {
  __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Cached per thread, so the system call runs once in each. Ids are never 0, which lets the spin
// lock use 0 for no owner.
uint64_t XCurrentThreadId() {
  static thread_local uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
  return id;
}

// Adds no newline. XTrace calls it twice per entry and holds its lock across both, so entries do
// not mix.
void XTraceWrite(const char* text) { fputs(text, stderr); }

XHandle XCriticalSectionCreate() {
  XCriticalSection* section = static_cast<XCriticalSection*>(calloc(1, sizeof(XCriticalSection)));
  if (section == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(&section->mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (result != 0) {
    free(section);
    return nullptr;
  }
  return section;
}

// Succeeds again for the thread that already holds the section, and each success needs its own
// leave.
int XCriticalSectionTryEnter(XHandle section) {
  if (section == nullptr) return 0;
  return pthread_mutex_trylock(&static_cast<XCriticalSection*>(section)->mutex_) == 0;
}

void XCriticalSectionEnter(XHandle section) {
  if (section != nullptr) pthread_mutex_lock(&static_cast<XCriticalSection*>(section)->mutex_);
}

void XCriticalSectionLeave(XHandle section) {
  if (section != nullptr) pthread_mutex_unlock(&static_cast<XCriticalSection*>(section)->mutex_);
}

// The section must not be held by any thread at this point.
void XCriticalSectionDestroy(XHandle* section) {
  if (*section == nullptr) return;
  XCriticalSection* s = static_cast<XCriticalSection*>(*section);
  pthread_mutex_destroy(&s->mutex_);
  free(s);
  *section = nullptr;
}
