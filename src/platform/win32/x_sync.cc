// Win32: the performance counter, events and waits, waitable timers, critical sections,
// atomics, thread ids and the debug output.
#include <windows.h>
#include <winternl.h>

#include <cstdlib>

#include "platform/common/x_internal.h"

namespace {

// Written by every thread that races on first use, always with the same value.
volatile LONGLONG g_frequency = 0;

// The block behind a timer's XHandle. Its address is also the argument of the queued timer
// routine, so it must stay allocated until the timer is cancelled.
struct XTimerRecord {
  void* owner_;
  HANDLE timer_;
  XTimerCallback callback_;
  void* context_;
};

// Runs as an asynchronous procedure call on the thread that set the timer.
VOID CALLBACK TimerRoutine(LPVOID context, DWORD, DWORD) {
  XTimerRecord* record = static_cast<XTimerRecord*>(context);
  // Nothing reads the record after this call, so a callback may destroy its own timer. The
  // callback is not null here, since XTimerSet passes no routine for a null one.
  record->callback_(record->context_);
}

// LONG and int32_t are distinct types of the same size, so the Interlocked functions need this
// cast.
volatile LONG* AsLong(volatile int32_t* target) {
  static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits on Windows");
  return reinterpret_cast<volatile LONG*>(target);
}

}  // namespace

uint64_t XPerfFrequency() {
  // Zero means not read yet; the system's frequency is never zero and stays fixed until restart.
  if (g_frequency == 0) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_frequency = f.QuadPart;
  }
  return static_cast<uint64_t>(g_frequency);
}

uint64_t XPerfCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

XHandle XEventCreate(int manualReset, int initialState) {
  return CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
}

uint32_t XEventWait(XHandle event) {
  // 0 is also X_WAIT_OBJECT_0, so a null event reads as signalled.
  if (event == nullptr) return 0;
  return WaitForSingleObject(event, INFINITE);
}

uint32_t XEventPoll(XHandle event) {
  if (event == nullptr) return 0;
  // A successful poll consumes the signal of an auto-reset event.
  return WaitForSingleObject(event, 0);
}

// The division truncates: 1500000 ns gives -15000, while less than 100 ns gives 0, which only
// polls. The native success and time-out statuses equal X_WAIT_OBJECT_0 and X_WAIT_TIMEOUT, so
// they pass through the cast unchanged.
uint32_t XEventWaitNs(XHandle event, uint64_t ns) {
  if (event == nullptr) return 0;
  LARGE_INTEGER timeout;
  // Negative: relative to now, in 100 ns units.
  timeout.QuadPart = -static_cast<LONGLONG>(ns / 100);
  return static_cast<uint32_t>(NtWaitForSingleObject(event, FALSE, &timeout));
}

int XEventSet(XHandle event) { return event != nullptr && SetEvent(event); }
int XEventReset(XHandle event) { return event != nullptr && ResetEvent(event); }
int XEventPulse(XHandle event) { return event != nullptr && PulseEvent(event); }

void XEventClose(XHandle* event) {
  if (*event == nullptr) return;
  CloseHandle(*event);
  *event = nullptr;
}

XHandle XTimerCreate(void* owner, XTimerCallback callback, void* context) {
  if (owner == nullptr) return nullptr;
  XTimerRecord* record = static_cast<XTimerRecord*>(calloc(1, sizeof(XTimerRecord)));
  if (record == nullptr) return nullptr;
  // FALSE makes the timer auto-reset.
  record->timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (record->timer_ == nullptr) {
    free(record);
    return nullptr;
  }
  record->owner_ = owner;
  record->callback_ = callback;
  record->context_ = context;
  return record;
}

int XTimerSet(XHandle timer, uint32_t dueMs, uint32_t periodMs) {
  if (timer == nullptr) return 0;
  XTimerRecord* record = static_cast<XTimerRecord*>(timer);
  LARGE_INTEGER due;
  // Negative means relative, with 10000 units of 100 ns per millisecond: 20 ms gives -200000.
  // Widening first keeps the product from wrapping in 32 bits, which would happen from 429497 ms
  // on.
  due.QuadPart = -static_cast<LONGLONG>(dueMs) * 10000;
  // Setting a running timer again replaces its earlier schedule. The final FALSE means that a due
  // timer does not wake a sleeping machine.
  return SetWaitableTimer(record->timer_, &due, static_cast<LONG>(periodMs),
                          record->callback_ != nullptr ? TimerRoutine : nullptr, record, FALSE);
}

void XTimerDestroy(XHandle* timer) {
  if (*timer == nullptr) return;
  XTimerRecord* record = static_cast<XTimerRecord*>(*timer);
  // Cancelling also removes a call of the routine that is still queued.
  CancelWaitableTimer(record->timer_);
  CloseHandle(record->timer_);
  // Freed only after the cancel, because a routine still queued would read this record.
  free(record);
  *timer = nullptr;
}

int32_t XAtomicIncrement(volatile int32_t* target) { return InterlockedIncrement(AsLong(target)); }
int32_t XAtomicDecrement(volatile int32_t* target) { return InterlockedDecrement(AsLong(target)); }

int32_t XAtomicExchange(volatile int32_t* target, int32_t value) {
  return InterlockedExchange(AsLong(target), value);
}

// The swap took place when the result equals comparand: with *target 0, value 1 and comparand 0,
// it stores 1 and returns 0.
int32_t XAtomicCompareExchange(volatile int32_t* target, int32_t value, int32_t comparand) {
  return InterlockedCompareExchange(AsLong(target), value, comparand);
}

// Windows thread ids are never 0, which leaves 0 free to mean no owner in XSpinLock.
uint64_t XCurrentThreadId() { return GetCurrentThreadId(); }

void XTraceWrite(const char* text) { OutputDebugStringA(text); }

XHandle XCriticalSectionCreate() {
  // On the heap because an initialised critical section must not be moved or copied.
  CRITICAL_SECTION* section = static_cast<CRITICAL_SECTION*>(calloc(1, sizeof(CRITICAL_SECTION)));
  if (section == nullptr) return nullptr;
  if (!InitializeCriticalSectionAndSpinCount(section, 4000)) {
    free(section);
    return nullptr;
  }
  return section;
}

// Succeeds again for the thread that already holds the section; each success needs its own leave.
int XCriticalSectionTryEnter(XHandle section) {
  if (section == nullptr) return 0;
  return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(section));
}

void XCriticalSectionEnter(XHandle section) {
  if (section != nullptr) EnterCriticalSection(static_cast<CRITICAL_SECTION*>(section));
}

void XCriticalSectionLeave(XHandle section) {
  if (section != nullptr) LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(section));
}

void XCriticalSectionDestroy(XHandle* section) {
  if (*section == nullptr) return;
  CRITICAL_SECTION* s = static_cast<CRITICAL_SECTION*>(*section);
  // No thread may hold the section or wait for it at this point.
  DeleteCriticalSection(s);
  free(s);
  *section = nullptr;
}
