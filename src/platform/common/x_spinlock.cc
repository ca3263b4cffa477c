// The recursive spin lock and the debug trace that it keeps in one piece.
#include <cstdarg>
#include <cstdio>

#include "platform/common/x_internal.h"

namespace {

constexpr size_t kTraceBuffer = 512;

XSpinLock g_trace_lock = {0, 0, 0};

// Hints the processor that this is a spin; it does not give up the time slice.
inline void PauseStep() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

uint64_t LoadOwner(const XSpinLock* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED);
}

void TakeOwnership(XSpinLock* lock) {
  __atomic_store_n(&lock->owner, XCurrentThreadId(), __ATOMIC_RELAXED);
  ++lock->count;
}

}  // namespace

int XSpinLockTry(XSpinLock* lock) {
  if (XAtomicExchange(&lock->flag, 1) != 0) return 0;
  TakeOwnership(lock);
  return 1;
}

void XSpinLockLock(XSpinLock* lock) {
  if (XAtomicExchange(&lock->flag, 1) != 0 && LoadOwner(lock) != XCurrentThreadId()) {
    while (XAtomicExchange(&lock->flag, 1) != 0) PauseStep();
  }
  TakeOwnership(lock);
}

void XSpinLockUnlock(XSpinLock* lock) {
  if (lock->count == 0) return;
  if (--lock->count == 0) {
    __atomic_store_n(&lock->owner, 0, __ATOMIC_RELAXED);
    XAtomicExchange(&lock->flag, 0);
  }
}

void XTrace(const char* file, int line, const char* function, const char* format, ...) {
  char buffer[kTraceBuffer];
  snprintf(buffer, sizeof buffer, "%s(%d):%s:", file, line, function);
  XSpinLockLock(&g_trace_lock);
  XTraceWrite(buffer);
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  XTraceWrite(buffer);
  XSpinLockUnlock(&g_trace_lock);
}
