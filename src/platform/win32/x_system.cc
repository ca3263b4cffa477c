// Win32: the module's own path, library loading, the last error and threads.
#include <malloc.h>
#include <windows.h>

#include "platform/common/x_internal.h"

// The image base of the module this code is linked into (the addon, or a unit executable).
extern "C" IMAGE_DOS_HEADER __ImageBase;

int XModuleRelativePath(const XWChar* fileName, XWChar* outPath, uint32_t outCapacity) {
  if (fileName == nullptr || outPath == nullptr || outCapacity == 0) return 0;
  const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), outPath, outCapacity);
  // A cut module path names some other directory: refuse it rather than build on it.
  if (n >= outCapacity) {
    outPath[0] = 0;
    return 0;
  }
  return XPlaceBesideModule(outPath, n, L'\\', fileName, outPath, outCapacity);
}

XHandle XLoadLibrary(const XWChar* path) { return LoadLibraryW(path); }

void* XGetProcAddress(XHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void XFreeLibrary(XHandle* module) {
  if (*module == nullptr) return;
  FreeLibrary(static_cast<HMODULE>(*module));
  *module = nullptr;
}

uint32_t XGetLastError() { return GetLastError(); }
void XSetLastError(uint32_t code) { SetLastError(code); }

XHandle XCreateThread(XThreadRoutine routine, void* context, int highPriority, int suspended) {
  // x64 has one calling convention, and DWORD and uint32_t are the same 32-bit type there.
  const LPTHREAD_START_ROUTINE start =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
  HANDLE thread = CreateThread(nullptr, 0, start, context, suspended ? CREATE_SUSPENDED : 0, nullptr);
  if (thread != nullptr && highPriority) SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  return thread;
}

void XCloseThread(XHandle* thread) {
  if (*thread == nullptr) return;
  CloseHandle(*thread);
  *thread = nullptr;
}

void XWaitPumpMessages(XHandle handle) {
  if (handle == nullptr) return;
  // QS_ALLINPUT with touch and pointer input, whatever _WIN32_WINNT the headers assume.
  constexpr DWORD kAllInput = 0x1CFF;
  HANDLE handles[1] = {handle};
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjectsEx(1, handles, INFINITE, kAllInput, MWMO_ALERTABLE);
    if (result == WAIT_OBJECT_0) return;
    // A handle that cannot be waited on would otherwise spin here forever.
    if (result == WAIT_FAILED) return;
    if (result == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
}

uint32_t XResumeThread(XHandle thread) {
  if (thread == nullptr) return 0;
  return ResumeThread(thread);
}

int XIsCurrentThread(XHandle thread) {
  if (thread == nullptr) return 0;
  return GetThreadId(thread) == GetCurrentThreadId();
}

void XReleaseFreeHeap() { _heapmin(); }
