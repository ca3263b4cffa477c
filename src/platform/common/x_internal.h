// Internal to the platform layer and its units: pieces shared by both sides and the
// per-side hooks that the shared code calls.
#pragma once

#include <cstdint>

#include "platform/x_platform.h"

// The tag that marks a loop packet as posted by XPostLoopMessage.
constexpr uint32_t X_LOOP_TAG = 0xF0000000;

inline uint32_t XLoopPacketBytes(uint32_t id) { return id | X_LOOP_TAG; }

// Decodes one packet: a byte count without the tag is a foreign packet.
inline void XDecodeLoopPacket(uint32_t bytes, uintptr_t key, uintptr_t overlapped,
                              XLoopMessage* message) {
  message->id = bytes >= X_LOOP_TAG ? (bytes & ~X_LOOP_TAG) : X_LOOP_FOREIGN_ID;
  message->wParam = key;
  message->lParam = overlapped;
}

// Per side: an empty loop queue, or null.
XHandle XCreateLoopQueue();

// Per side: queues a raw packet, as another user of the port could. Returns non-zero when
// queued.
int XPostLoopPacket(XHandle queue, uint32_t bytes, uintptr_t key, uintptr_t overlapped);

typedef XHandle (*XThreadCreator)(XThreadRoutine routine, void* context, int highPriority,
                                  int suspended);

// XCreateLoopThread with the thread made by createThread, so that units can make it fail.
XHandle XCreateLoopThreadWith(XThreadCreator createThread, XThreadRoutine routine, void* context,
                              int highPriority, int suspended, XHandle* queue);

// Writes the directory of modulePath[0..length) (up to its last separator) followed by
// fileName into out, which may be modulePath itself. Returns 1, or 0 with out empty when the
// result needs more than capacity units.
int XPlaceBesideModule(const XWChar* modulePath, uint32_t length, XWChar separator,
                       const XWChar* fileName, XWChar* out, uint32_t capacity);

// Per side: a non-zero id of the calling thread.
uint64_t XCurrentThreadId();

// Per side: hands one piece of trace text to the debug output.
void XTraceWrite(const char* text);

// The UTF-16 units that XUtf8ToUtf16 would make of src[0..byteCount), counted without
// converting: 1 and *units, or 0 when the conversion would fail.
int XUtf8CountUtf16(const char* src,    /* I */
                    uint32_t byteCount, /* I */
                    uint64_t* units);   /* O */

// Per side: one write of up to `size` bytes to a descriptor of XFileCreateUtf8; the count
// written, or -1 with errno set. POSIX retries it after EINTR.
int64_t XFileWriteSome(int file, const void* data, size_t size);

// The MAX_PATH of Windows file calls, in UTF-16 units with the terminator.
constexpr uint32_t X_MAX_PATH = 260;

// Resolves a path to its full form (Windows: GetFullPathNameW) into *full, a zero-filled or
// freed string. Returns 1, or 0 when it cannot.
typedef int (*XFullPathResolver)(const XWChar* path, XStringW* full);

// The path that a Windows file call is given for `path`. Windows refuses a path whose full form
// reaches MAX_PATH (260 units, terminator included) unless it comes in the extended-length
// form, which the system takes as it stands: so a full form of 260 units or more becomes the
// prefix \\?\ and that full form with backslashes (\\?\UNC\server\share\... for
// \\server\share\...).
// Any other path stays as it is: one whose full form is shorter, one already in a \\?\ or
// \\.\ form, one that cannot be resolved or whose full form is no drive or UNC path.
// Sets *out (freed first) and returns 1, or 0 when memory runs out or the path is null.
int XLongPathForm(XFullPathResolver resolve, /* I */
                  const XWChar* path,        /* I */
                  XStringW* out);            /* O */

#if defined(_WIN32)
#include <windows.h>

// Windows: how XWriteStandardError tells a console and writes to one (GetConsoleMode and
// WriteConsoleW), replaceable so that units can stand in a console of their own.
struct XConsoleHooks {
  BOOL(WINAPI* is_console)(HANDLE handle);
  BOOL(WINAPI* write)(HANDLE console, const wchar_t* units, DWORD count, DWORD* written);
};

// Sets the hooks; null puts the system's back. Not for use while other threads write.
void XSetConsoleHooks(const XConsoleHooks* hooks);
#endif
