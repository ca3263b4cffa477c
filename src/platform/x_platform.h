// The X platform layer: plain functions over the operating system, one interface for
// Windows (win32/) and POSIX (posix/).
//
// Conventions of the whole layer:
// - Handles are opaque pointer-sized values; null means none. An operation given a null
//   handle does nothing, and one with a result returns 0 at once (XGetProcAddress alone
//   passes a null module on to the system).
// - Close and free operations take the address of the handle variable, release the handle
//   when the variable is not null and clear it, so closing twice is harmless.
// - Results are the system's results passed through (a handle, a BOOL, a wait status).
//   Nothing throws and nothing logs.
// - Memory handed out by the layer comes from malloc/calloc; release it with free.
// - Every fixed-size copy is bounded.
//
// Where a Windows behaviour has no POSIX meaning, the comment of the operation says what the
// POSIX side does instead ("POSIX:").
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// One UTF-16 code unit: wchar_t on Windows, so the data of an XStringW goes straight to the
// wide-character functions there.
#if defined(_WIN32)
typedef wchar_t XWChar;
#define X_WIDE_(s) L##s
#else
typedef char16_t XWChar;
#define X_WIDE_(s) u##s
#endif
static_assert(sizeof(XWChar) == 2, "XWChar must be one UTF-16 code unit");

// A UTF-16 string literal of type const XWChar[]: XW("libVeltrane.so").
#define XW(s) X_WIDE_(s)

typedef void* XHandle;

// A thread routine: receives its context and returns the thread's exit code.
typedef uint32_t (*XThreadRoutine)(void* context);

// Wait results, as the Windows wait functions report them.
constexpr uint32_t X_WAIT_OBJECT_0 = 0x00000000;
constexpr uint32_t X_WAIT_IO_COMPLETION = 0x000000C0;
constexpr uint32_t X_WAIT_TIMEOUT = 0x00000102;
constexpr uint32_t X_WAIT_FAILED = 0xFFFFFFFF;

// No time limit for a wait in milliseconds.
constexpr uint32_t X_INFINITE = 0xFFFFFFFF;

// Last-error codes that the POSIX side sets for the loading operations (the Windows values).
constexpr uint32_t X_ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t X_ERROR_PROC_NOT_FOUND = 127;

// The buffer size, in UTF-16 units, that callers of XModuleRelativePath use.
constexpr uint32_t X_MODULE_PATH_UNITS = 512;

// ---------------------------------------------------------------------------------------
// Loop thread: a worker thread with a FIFO message queue.
//
// Windows: the queue is an I/O completion port with no file. POSIX: a mutex-and-condition
// FIFO of the same packets. A packet carries (id | 0xF0000000, wParam, lParam); a packet
// not posted by XPostLoopMessage is received as id X_LOOP_FOREIGN_ID with its two values, so
// ids must be below 0x10000000 (their top four bits are lost to the tag).
//
// Loop protocol of an owner (the routine is the owner's):
//   1. set the running flag;
//   2. while the flag is set: XGetLoopMessage(queue, X_INFINITE, &m); stop when it returns 0
//      (never dispatch a record from a failed wait); run the handler of m.id if there is one
//      (handler 0 clears the flag); ignore other ids, X_LOOP_FOREIGN_ID included;
//   3. release what belongs to the loop thread;
//   4. drain: XGetLoopMessage(queue, 0, &m) until 0, freeing what each message owns;
//   5. return 0.
// Shutdown from another thread: clear the flag, post message 0, XWaitPumpMessages(thread),
// XCloseThread(&thread), XCloseLoopQueue(&queue). At most one message is handled after the
// flag was cleared; the rest are drained. The drain takes only what is queued when it runs:
// a message posted after it is lost with the queue, so post nothing that owns memory once
// the flag is cleared.
// ---------------------------------------------------------------------------------------

struct XLoopMessage {
  uint32_t id;       // message number chosen by the owner
  uintptr_t wParam;  // first value
  uintptr_t lParam;  // second value
};

constexpr uint32_t X_LOOP_FOREIGN_ID = 0xFFFF;

// Creates the queue, stores it in *queue before the thread exists, then creates the thread
// as XCreateThread does. Returns the thread handle, or null: the queue variable is then null
// (or untouched when the queue itself could not be made).
XHandle XCreateLoopThread(XThreadRoutine routine, /* I */
                          void* context,          /* I */
                          int highPriority,       /* I */
                          int suspended,          /* I */
                          XHandle* queue);        /* O */

// Queues one message from any thread without waiting. Windows: no allocation. POSIX: a
// ring of 64 packets that grows only when more are queued at once. Returns non-zero when
// queued, 0 for a null queue or a failed post.
int XPostLoopMessage(XHandle queue,     /* I */
                     uint32_t id,       /* I */
                     uintptr_t wParam,  /* I */
                     uintptr_t lParam); /* I */

// Takes the next message, waiting up to timeoutMs (X_INFINITE: no limit). The wait is
// alertable: timers set by the calling thread fire during it, and the wait then goes on with
// the full time-out. Returns non-zero when a message was taken; otherwise *message is
// untouched.
int XGetLoopMessage(XHandle queue,          /* I */
                    uint32_t timeoutMs,     /* I */
                    XLoopMessage* message); /* O */

// Drops every queued message unseen; returns 1 (0 for a null queue). An owner whose messages
// own memory drains with its own loop instead.
int XClearLoopMessages(XHandle queue); /* I */

// Closes the queue and clears the variable; messages still queued are lost with it.
void XCloseLoopQueue(XHandle* queue); /* I/O */

// ---------------------------------------------------------------------------------------
// Module paths, libraries, last error.
// ---------------------------------------------------------------------------------------

// Writes the directory of the module that contains this code (the addon, or a unit
// executable), with its trailing separator, followed by fileName into outPath. When the
// module path is unknown or holds no separator, the result is fileName alone. Windows:
// GetModuleFileNameW, separator backslash. POSIX: dladdr (the main program's path when the
// code is linked into it), separator slash.
// Returns 1, or 0 when the result does not fit outCapacity units (outPath is then empty).
int XModuleRelativePath(const XWChar* fileName, /* I */
                        XWChar* outPath,        /* O */
                        uint32_t outCapacity);  /* I */

// Windows: LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH for a full path, so that the
// libraries the loaded one depends on are found beside it, in the extended-length form where
// it reaches MAX_PATH (as for files below); LoadLibraryW for any other. POSIX: dlopen(RTLD_NOW |
// RTLD_LOCAL) of the path in UTF-8; on failure the last error is X_ERROR_MOD_NOT_FOUND.
XHandle XLoadLibrary(const XWChar* path); /* I */

// Windows: GetProcAddress. POSIX: dlsym, with a null module searching the process's global
// symbols; on failure the last error is X_ERROR_PROC_NOT_FOUND.
void* XGetProcAddress(XHandle module,    /* I */
                      const char* name); /* I */

void XFreeLibrary(XHandle* module); /* I/O */

// The calling thread's last error. Windows: GetLastError/SetLastError. POSIX: the layer's
// own per-thread code, set by the loading operations and by XSetLastError.
uint32_t XGetLastError();
void XSetLastError(uint32_t code); /* I */

// The dynamic loader's message about the calling thread's last failed load or symbol lookup,
// or null when it holds none; reading it clears it. POSIX: dlerror. Windows: always null
// (the last error code is all the system says).
const char* XLoaderMessage();

// ---------------------------------------------------------------------------------------
// Audio capture devices: the microphone check. The caller logs; this block only counts.
// ---------------------------------------------------------------------------------------

// Where XCountCaptureDevices stopped.
enum XCaptureDeviceStep : int32_t {
  X_CAPTURE_DEVICES_COUNTED = 0,            // *count holds the active capture devices
  X_CAPTURE_DEVICES_INIT_FAILED = 1,        // COM could not be initialised
  X_CAPTURE_DEVICES_ENUMERATOR_FAILED = 2,  // no device enumerator
  X_CAPTURE_DEVICES_ENUMERATE_FAILED = 3,   // the active capture endpoints could not be listed
};

// Counts the active audio capture devices into *count (0 unless counted) and returns the
// step reached; *status gets the system result of the failed step (0 when counted).
// Windows: CoInitializeEx in the multithreaded apartment (a thread already in another
// apartment is accepted), the MMDevice enumerator, EnumAudioEndpoints(eCapture,
// DEVICE_STATE_ACTIVE) and GetCount (a failed GetCount counts 0); every COM object is
// released and a successful CoInitializeEx is balanced by CoUninitialize before returning.
// POSIX: the capture devices of ALSA's procfs list of PCM devices (/proc/asound/pcm); a
// machine without that list has none.
XCaptureDeviceStep XCountCaptureDevices(uint32_t* count,  /* O */
                                        int32_t* status); /* O */

#if !defined(_WIN32)
// The capture devices of an ALSA PCM list file in the procfs format, one device a line
// ("00-00: id : name : playback 1 : capture 1"); 0 when the file cannot be read.
uint32_t XCountAlsaCaptureDevices(const char* pcmListPath); /* I */
#endif

// ---------------------------------------------------------------------------------------
// Threads.
// ---------------------------------------------------------------------------------------

// Creates a thread running routine(context). highPriority: Windows time-critical priority;
// POSIX: the lowest real-time round-robin priority when the process may use one (result not
// checked). suspended: the thread waits for XResumeThread before running routine.
// Returns the thread handle, or null.
XHandle XCreateThread(XThreadRoutine routine, /* I */
                      void* context,          /* I */
                      int highPriority,       /* I */
                      int suspended);         /* I */

// Releases the handle without waiting for or ending the thread.
void XCloseThread(XHandle* thread); /* I/O */

// Waits until the handle (a thread or an event) is signalled. The wait is alertable: timers
// set by the calling thread fire during it. Windows: window messages for the calling thread
// are dispatched meanwhile, and the wait ends if it fails; a WM_QUIT met on the way is not
// dispatched but posted again (same exit code) when the wait ends, for the thread's own loop.
// POSIX: there are no window messages; a thread handle is joined once the thread has ended.
void XWaitPumpMessages(XHandle handle); /* I */

// Resumes a suspended thread; returns the previous suspend count (Windows: ResumeThread).
uint32_t XResumeThread(XHandle thread); /* I */

// True when the handle is the calling thread's own; false for null.
int XIsCurrentThread(XHandle thread); /* I */

// ---------------------------------------------------------------------------------------
// Thread keys: one pointer per thread, with a destructor for what a thread leaves behind.
//
// A key holds null on every thread at first. When a thread ends with a non-null value in a
// key, the key's destructor (if any) receives that value on the ending thread. The system
// calls the destructor at thread exit, when the library holding it may already have been
// unloaded, so creating a key pins the module that holds its destructor: that module stays
// loaded until the process ends. Keys also last until the process ends.
// Windows: FlsAlloc, and GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_PIN. POSIX:
// pthread_key_create, and dlopen of the module's file (found through dladdr) with
// RTLD_NODELETE; code linked into the main program needs no pin.
// ---------------------------------------------------------------------------------------

typedef void (*XThreadKeyDestructor)(void* value);

// Returns the key, or null when none can be made.
XHandle XThreadKeyCreate(XThreadKeyDestructor destructor); /* I */

// The calling thread's value; null for a null key.
void* XThreadKeyGet(XHandle key); /* I */

// Sets the calling thread's value. Returns non-zero on success, 0 for a null key or a failure.
int XThreadKeySet(XHandle key,  /* I */
                  void* value); /* I */

// ---------------------------------------------------------------------------------------
// UTF-8 and UTF-16.
//
// XUtf8ToUtf16 decodes by lead byte (1 to 4 bytes) and takes continuation bytes by their low
// six bits unchecked; overlong forms, encoded surrogates and values above 0x10FFFF pass. A
// lead byte 0x80-0xBF or 0xF8-0xFF, or a final sequence cut off by the byte count, fails the
// whole conversion: null and 0. It never reads past byteCount.
// XUtf16ToUtf8 writes standard UTF-8: a surrogate pair becomes one 4-byte sequence, and a
// surrogate without its partner (high at the end or before a non-low unit, low without a high
// before it) becomes U+FFFD (EF BF BD).
// Both hand out a new NUL-terminated buffer and its length (terminator not counted), or null
// and 0 on failure.
// ---------------------------------------------------------------------------------------

void XUtf8ToUtf16(const char* src,      /* I */
                  uint32_t byteCount,   /* I */
                  XWChar** outData,     /* O */
                  uint32_t* outLength); /* O */

void XUtf16ToUtf8(const XWChar* src,    /* I */
                  uint32_t unitCount,   /* I */
                  char** outData,       /* O */
                  uint32_t* outLength); /* O */

// ---------------------------------------------------------------------------------------
// String buffers: growable NUL-terminated text. The all-zero value is the empty string with
// no buffer; zero-fill a variable before its first use. When data is not null, data[length]
// is 0 and capacity (terminator included) is greater than length. One thread at a time.
// ---------------------------------------------------------------------------------------

struct XStringW {
  XWChar* data;       // owned buffer, or null
  uint32_t length;    // units before the terminator
  uint32_t capacity;  // units the buffer holds, terminator included
};

struct XStringA {
  char* data;         // owned buffer, or null
  uint32_t length;    // bytes before the terminator
  uint32_t capacity;  // bytes the buffer holds, terminator included
};

constexpr uint32_t X_STRING_NPOS = 0xFFFFFFFF;

// Init: treats the value as new (use on a zero-filled or freed value only), capacity =
// length + 20. A null source gives the all-zero value; a failed allocation leaves it empty.
void XStringAInit(XStringA* str,              /* O */
                  const char* text);          /* I */
void XStringAInitN(XStringA* str,             /* O */
                   const char* text,          /* I */
                   uint32_t length);          /* I */
void XStringAInitCopy(XStringA* str,          /* O */
                      const XStringA* other); /* I */
void XStringWInit(XStringW* str,              /* O */
                  const XWChar* text);        /* I */
void XStringWInitN(XStringW* str,             /* O */
                   const XWChar* text,        /* I */
                   uint32_t length);          /* I */
void XStringWInitCopy(XStringW* str,          /* O */
                      const XStringW* other); /* I */

// Set from the other encoding: frees the old buffer, converts, capacity = length + 1. On a
// failed conversion, or from a buffer with no text, the value is left with no buffer.
void XStringWSetUtf8(XStringW* str,         /* I/O */
                     const char* utf8);     /* I */
void XStringWSetA(XStringW* str,            /* I/O */
                  const XStringA* other);   /* I */
void XStringASetUtf16(XStringA* str,        /* I/O */
                      const XWChar* utf16); /* I */
void XStringASetW(XStringA* str,            /* I/O */
                  const XStringW* other);   /* I */

// Appends a NUL-terminated text; null changes nothing. Grows to length + n + 20 when full;
// a failed allocation keeps the text and sets capacity 0.
void XStringAAppend(XStringA* str,       /* I/O */
                    const char* text);   /* I */
void XStringWAppend(XStringW* str,       /* I/O */
                    const XWChar* text); /* I */

// Index of the first match of needle at or after start, or X_STRING_NPOS (also for a start
// beyond the length, a null needle or no buffer).
uint32_t XStringAFind(const XStringA* str,  /* I */
                      const char* needle,   /* I */
                      uint32_t start);      /* I */
uint32_t XStringWFind(const XStringW* str,  /* I */
                      const XWChar* needle, /* I */
                      uint32_t start);      /* I */

// Removes count elements at position; nothing when position >= length or count is 0.
// Returns the new length.
uint32_t XStringAErase(XStringA* str,     /* I/O */
                       uint32_t position, /* I */
                       uint32_t count);   /* I */
uint32_t XStringWErase(XStringW* str,     /* I/O */
                       uint32_t position, /* I */
                       uint32_t count);   /* I */

// Replaces the buffer by a zero-filled one of length n, for the caller to fill. Returns n
// (0 with no buffer when the allocation fails).
uint32_t XStringAResize(XStringA* str, /* I/O */
                        uint32_t n);   /* I */
uint32_t XStringWResize(XStringW* str, /* I/O */
                        uint32_t n);   /* I */

uint32_t XStringALength(const XStringA* str); /* I */
uint32_t XStringWLength(const XStringW* str); /* I */
// Size in bytes with the terminator: length + 1, or 2 * length + 2.
uint32_t XStringASize(const XStringA* str); /* I */
uint32_t XStringWSize(const XStringW* str); /* I */

// Turns ASCII a-z into A-Z in place, nothing else.
void XStringAUpper(XStringA* str); /* I/O */
void XStringWUpper(XStringW* str); /* I/O */

char* XStringAData(const XStringA* str);   /* I */
XWChar* XStringWData(const XStringW* str); /* I */
// Hands the buffer to the caller (who frees it) and resets the value to all zero.
char* XStringADetach(XStringA* str);   /* I/O */
XWChar* XStringWDetach(XStringW* str); /* I/O */

// Equality with a NUL-terminated text; false when either side has no text (no buffer or a
// null pointer).
int XStringAEquals(const XStringA* str, /* I */
                   const char* text);   /* I */
int XStringWEquals(const XStringW* str, /* I */
                   const XWChar* text); /* I */
// True only when both have a buffer and the same length and contents.
int XStringAEqualsString(const XStringA* a,  /* I */
                         const XStringA* b); /* I */
int XStringWEqualsString(const XStringW* a,  /* I */
                         const XStringW* b); /* I */

// Frees the buffer and zeroes the value; a value with no buffer is left unchanged.
void XStringAFree(XStringA* str); /* I/O */
void XStringWFree(XStringW* str); /* I/O */

// ---------------------------------------------------------------------------------------
// Performance counter and pacing. Windows: QueryPerformanceCounter/Frequency, the frequency
// cached on first use. POSIX: CLOCK_MONOTONIC in nanoseconds, frequency 1000000000.
// Conversions compute in double precision and truncate (clamped to the uint64 range).
// ---------------------------------------------------------------------------------------

uint64_t XPerfFrequency();
uint64_t XPerfCounter();
uint64_t XNowMs();
uint64_t XNowNs();
uint64_t XTicksToMs(uint64_t ticks); /* I */
uint64_t XTicksToNs(uint64_t ticks); /* I */
uint64_t XMsToTicks(uint64_t ms);    /* I */
uint64_t XNsToTicks(uint64_t ns);    /* I */

// Splits a period into a coarse wait and a spin. r = periodNs mod 500000; with
// extraHalfMs, r becomes 500000 when 0 and r + 500000 otherwise. *spinTicks = ticks of the
// period less the ticks of 10000 ns (when larger). Returns periodNs - r when periodNs > r,
// else periodNs.
uint64_t XSplitPeriod(uint64_t periodNs,    /* I */
                      int extraHalfMs,      /* I */
                      uint64_t* spinTicks); /* O */

// XSplitPeriod of the period 1e9 / rateHz (single precision, truncated); a rate that is not
// positive counts as period 0.
uint64_t XSplitRate(float rateHz,         /* I */
                    int extraHalfMs,      /* I */
                    uint64_t* spinTicks); /* O */

// ---------------------------------------------------------------------------------------
// Events and waits. Wait results are X_WAIT_OBJECT_0, X_WAIT_TIMEOUT or X_WAIT_FAILED. These
// waits are not alertable. The event waits also take a thread handle (signalled once the
// thread has ended).
// ---------------------------------------------------------------------------------------

XHandle XEventCreate(int manualReset,   /* I */
                     int initialState); /* I */
uint32_t XEventWait(XHandle event);     /* I */
uint32_t XEventPoll(XHandle event);     /* I */
uint32_t XEventWaitMs(XHandle event,    /* I */
                      uint64_t ms);     /* I */
uint32_t XEventWaitUs(XHandle event,    /* I */
                      uint64_t us);     /* I */
// Windows: NtWaitForSingleObject with the relative time-out ns / 100 in 100 ns units.
uint32_t XEventWaitNs(XHandle event, /* I */
                      uint64_t ns);  /* I */
int XEventSet(XHandle event);        /* I */
int XEventReset(XHandle event);      /* I */
// Releases the threads waiting now (all of them, or one for an auto-reset event) and leaves
// the event reset.
int XEventPulse(XHandle event);   /* I */
void XEventClose(XHandle* event); /* I/O */

// Waits up to ns for the handle; returns X_WAIT_OBJECT_0 at once when it was signalled.
// Otherwise spins on the counter until counter - startTicks reaches spinTicks (startTicks 0:
// the reading on entry), stores the last reading in *finalTicks when given, and returns the
// wait status.
uint32_t XEventWaitPrecise(XHandle event,            /* I */
                           uint64_t ns,              /* I */
                           uint64_t spinTicks,       /* I */
                           uint64_t startTicks,      /* I */
                           uint64_t* finalTicks);    /* O */
uint32_t XEventWaitPreciseShort(XHandle event,       /* I */
                                uint64_t ns,         /* I */
                                uint64_t spinTicks); /* I */

// ---------------------------------------------------------------------------------------
// Timers. The callback runs on the thread that set the timer, only while that thread is in
// an alertable wait of this layer (XGetLoopMessage, XWaitPumpMessages). Windows: an
// auto-reset waitable timer with a completion routine. POSIX: the alertable waits fire the
// due timers of their thread.
// ---------------------------------------------------------------------------------------

typedef void (*XTimerCallback)(void* context);

// owner must not be null (kept, not used). Returns null when owner is null or no timer can
// be made.
XHandle XTimerCreate(void* owner,             /* I */
                     XTimerCallback callback, /* I */
                     void* context);          /* I */
// First due after dueMs, then every periodMs (0: once). Returns non-zero on success.
int XTimerSet(XHandle timer,      /* I */
              uint32_t dueMs,     /* I */
              uint32_t periodMs); /* I */
// Cancels, closes, frees and clears the variable.
void XTimerDestroy(XHandle* timer); /* I/O */

// ---------------------------------------------------------------------------------------
// Atomics on 32-bit integers.
// ---------------------------------------------------------------------------------------

// Increment and decrement return the new value; exchange and compare-exchange the old one.
int32_t XAtomicIncrement(volatile int32_t* target); /* I/O */
int32_t XAtomicDecrement(volatile int32_t* target); /* I/O */
int32_t XAtomicExchange(volatile int32_t* target,   /* I/O */
                        int32_t value);             /* I */
// Stores value when *target equals comparand.
int32_t XAtomicCompareExchange(volatile int32_t* target, /* I/O */
                               int32_t value,            /* I */
                               int32_t comparand);       /* I */

// ---------------------------------------------------------------------------------------
// Recursive spin lock and debug trace. All zero is unlocked.
// ---------------------------------------------------------------------------------------

struct XSpinLock {
  int32_t flag;
  int32_t count;
  uint64_t owner;  // thread id of the holder, 0 when free
};

// Fails when the flag is already set, even for the owner. Returns non-zero on success.
int XSpinLockTry(XSpinLock* lock); /* I/O */
// Spins until taken; the owner may lock again.
void XSpinLockLock(XSpinLock* lock);   /* I/O */
void XSpinLockUnlock(XSpinLock* lock); /* I/O */

// Writes "file(line):function:" and then the message, each cut to fit 512 bytes, as two
// pieces kept together under one process-wide lock. Windows: OutputDebugStringA. POSIX: standard
// error.
void XTrace(const char* file, int line, const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
#define X_TRACE(...) XTrace(__FILE__, __LINE__, __func__, __VA_ARGS__)

// ---------------------------------------------------------------------------------------
// Critical sections (recursive). Windows: spin count 4000. POSIX: a recursive mutex.
// ---------------------------------------------------------------------------------------

XHandle XCriticalSectionCreate();
int XCriticalSectionTryEnter(XHandle section);  /* I */
void XCriticalSectionEnter(XHandle section);    /* I */
void XCriticalSectionLeave(XHandle section);    /* I */
void XCriticalSectionDestroy(XHandle* section); /* I/O */

// ---------------------------------------------------------------------------------------
// Files by UTF-8 path: the one way the chunk writer and the reference engine open, measure
// and remove files. Text that XStringWSetUtf8 cannot convert (not valid UTF-8), and empty
// text, fails with errno ENOENT on both sides. Windows: the UTF-16 form of the path, in its
// extended-length form (\\?\ and the full path) when its full path reaches MAX_PATH (260
// units), so that long paths work without the system's long-path setting; CreateFileW (then
// the runtime's _open_osfhandle and _wfdopen) and the runtime's _wremove, and
// GetFileAttributesExW for the status. POSIX: open(2), stat and remove on the bytes, checked
// without converting them. A failing call leaves errno set.
//
// OpenFileUtf8 and XFileCreateUtf8 open regular files only, never blocking in the open (a
// FIFO or a device fails at once), not inherited by child processes, and, when the file is
// written, without following a symbolic link or reparse point that is the last part of the
// path; the checks are made on the open file, never on the name before it is opened, and a
// file is emptied ("w") only once it has passed them. POSIX: open(2) with O_NONBLOCK,
// O_CLOEXEC and, for writing, O_NOFOLLOW, then fstat; errno ELOOP for such a link, ENXIO for
// a FIFO without a reader, EISDIR for a folder, EINVAL for anything else that is not a
// regular file. Windows: CreateFileW with the runtime's sharing (read and write, no delete),
// a handle not inheritable, created or opened without truncating, and, for writing,
// FILE_FLAG_OPEN_REPARSE_POINT, so that a final link is opened itself; a handle whose
// GetFileType is not a disk file, or a reparse point to be written, fails with EINVAL; a
// folder (or a link to one) with EACCES, a missing file or folder with ENOENT.
// ---------------------------------------------------------------------------------------

#if defined(_WIN32)
typedef struct _stat XFileStat;
#else
typedef struct stat XFileStat;
#endif

// Returns an open stream, or null.
FILE* OpenFileUtf8(const char* path,  /* I */
                   const char* mode); /* I */
// Returns 0 and fills *record on success.
int StatFileUtf8(const char* path,   /* I */
                 XFileStat* record); /* O */
// Returns 0 on success.
int RemoveFileUtf8(const char* path); /* I */
// True when `record`, filled by StatFileUtf8, describes a folder.
inline bool XFileStatIsDirectory(const XFileStat* record) { /* I */
#if defined(_WIN32)
  return (record->st_mode & _S_IFMT) == _S_IFDIR;
#else
  return S_ISDIR(record->st_mode);
#endif
}

// The size in bytes of the open stream's file: 0 and *size on success, -1 with errno set.
// POSIX: fstat. Windows: _fstat64.
int XFileSizeOf(FILE* file,      /* I */
                uint64_t* size); /* O */

// Files written whole, with one system call per step: a runtime descriptor (an int on both
// sides) open for writing only, created or truncated, raw bytes, not inherited by children.
// The path is checked (POSIX) or converted (Windows) as above. POSIX: open(2), write(2),
// close(2). Windows: opened as OpenFileUtf8 opens "wb", then the runtime's _write and _close,
// which set errno as _wfopen and fwrite do.
//
// Returns the descriptor, or -1 with errno set.
int XFileCreateUtf8(const char* path); /* I */
// Writes every byte, going on after a short write (and after EINTR on POSIX). Returns the
// bytes the file took: `size`, or fewer with errno set when a write failed (ENOSPC when the
// disk is full).
size_t XFileWrite(int file,         /* I */
                  const void* data, /* I */
                  size_t size);     /* I */
// Returns 0, or -1 with errno set; the descriptor is released either way.
int XFileClose(int file); /* I */
// Whether the open file still has a name in a folder: 1, 0 when it (or its folder) was removed
// while open, -1 with errno set when that cannot be asked. POSIX: fstat's link count. Windows:
// always 1 without a call, since a file open without delete sharing cannot be removed.
int XFileIsNamed(int file); /* I */

// Writes `size` bytes to standard error with one system write when the system takes them all
// at once (a short write goes on with the rest), without the C library's stream lock, so that
// lines written whole by concurrent threads never interleave. Every line of ours goes out this
// way, so that all of them end in LF alone. POSIX: write(2) on descriptor 2, retried after
// EINTR. Windows: the handle of the runtime's descriptor 2, after flushing what the runtime's
// stream holds, since it buffers there; a console gets the UTF-8 text as UTF-16 through
// WriteConsoleW (whatever its code page; bytes that are not UTF-8 show as U+FFFD), a file or
// pipe the bytes unchanged through WriteFile. Returns 1 when every byte was written, 0
// otherwise.
int XWriteStandardError(const char* data, /* I */
                        size_t size);     /* I */
// XWriteStandardError of a NUL-terminated text.
inline int XWriteStandardErrorText(const char* text) { /* I */
  return XWriteStandardError(text, strlen(text));
}

// Gives free heap memory back to the system, for after a burst of allocations has been
// freed. POSIX: malloc_trim(0) with the GNU C library, nothing elsewhere. Windows: _heapmin.
void XReleaseFreeHeap();

// Maps `size` bytes of zeroed read-write memory straight from the system, aligned to `size`,
// which is a power of two of at most 64 KB (the Windows allocation granularity). Returns null
// when the system has none. XUnmapPages gives the same range back at once.
void* XMapAlignedPages(size_t size); /* I */
void XUnmapPages(void* pages,        /* I */
                 size_t size);       /* I */

// Copies the value of environment variable `name` into *value as UTF-8 and returns 1, or
// returns 0 with *value freed when the variable is unset or cannot be read. *value must be
// zero-filled or a string of this layer. Windows: GetEnvironmentVariableW, the process
// environment that SetEnvironmentVariableW changes, which is where Node.js writes
// process.env; the C runtime's getenv reads a copy taken at its startup and misses those
// changes. POSIX: getenv.
int XGetEnvironmentUtf8(const char* name, /* I */
                        XStringA* value); /* O */

// ---------------------------------------------------------------------------------------
// Imports bound to the host process. Windows: the addon's imports from the delay-loaded module
// "node.exe" are bound, all at once and once per process, to the exports of the process's
// libnode.dll when one is loaded (a host that embeds Node.js as a library), else to those of
// the executable that loaded it, whatever its name. A function the host lacks gets a stub that
// returns `missing_result`. POSIX: the dynamic linker has bound everything already; nothing is
// done. Returns the names the host lacks, sorted and separated by ", ", or "" (valid for the
// process's life). Call it before any imported function.
// ---------------------------------------------------------------------------------------

const char* XBindHostImports(intptr_t missing_result); /* I */
