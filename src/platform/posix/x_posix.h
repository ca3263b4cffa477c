// Internal to the POSIX side: the waitable record shared by threads and events, and the
// wait that fires the calling thread's timers when it is alertable.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/x_platform.h"

enum XWaitableKind : uint32_t {
  X_KIND_EVENT = 1,
  X_KIND_THREAD = 2,
};

// The head of every handle that the waits accept.
struct XWaitable {
  uint32_t kind_;
  bool signalled_;
  bool manualReset_;
  uint32_t waiters_;  // threads inside a wait on this record
  uint64_t pulses_;   // bumped by each pulse of a manual-reset event
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};

constexpr uint64_t X_NO_DEADLINE = UINT64_MAX;

// CLOCK_MONOTONIC in nanoseconds.
uint64_t XMonotonicNs();

// now + ns, saturating at X_NO_DEADLINE.
uint64_t XDeadlineAfterNs(uint64_t ns);

// A condition variable timed against CLOCK_MONOTONIC.
int XInitMonotonicCond(pthread_cond_t* cond);

// Blocks on cond (mutex held) until woken or the monotonic deadline passes.
void XCondWaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, uint64_t deadlineNs);

// Earliest due time of the calling thread's armed timers, or X_NO_DEADLINE.
uint64_t XNextTimerDueNs();

// Runs the callbacks of the calling thread's timers that are due; returns how many ran.
int XRunDueTimers();

// Waits with mutex held until ready() is true (X_WAIT_OBJECT_0) or the deadline passes
// (X_WAIT_TIMEOUT). When alertable and a timer of this thread is due, runs the due timers
// with the mutex released and returns X_WAIT_IO_COMPLETION. Returns with mutex held.
template <class Ready>
uint32_t XWaitLocked(pthread_mutex_t* mutex, pthread_cond_t* cond, uint64_t deadlineNs,
                     bool alertable, Ready ready) {
  for (;;) {
    if (ready()) return X_WAIT_OBJECT_0;
    const uint64_t now = XMonotonicNs();
    uint64_t wake = deadlineNs;
    if (alertable) {
      const uint64_t due = XNextTimerDueNs();
      if (due <= now) {
        pthread_mutex_unlock(mutex);
        XRunDueTimers();
        pthread_mutex_lock(mutex);
        return X_WAIT_IO_COMPLETION;
      }
      if (due < wake) wake = due;
    }
    if (deadlineNs != X_NO_DEADLINE && now >= deadlineNs) return X_WAIT_TIMEOUT;
    XCondWaitUntil(cond, mutex, wake);
  }
}

// Waits for a thread or event record; not alertable unless asked.
uint32_t XWaitOn(XWaitable* waitable, uint64_t deadlineNs, bool alertable);

// Ends a thread handle (XCloseThread's work), used when an event close is given one.
void XCloseThreadRecord(XHandle* thread);

// Joins an ended thread once, so that its resources go before the handle is closed.
void XJoinEndedThread(XWaitable* thread);
