// Win32: the module's own path, library loading, the last error and threads.
#include <malloc.h>
#include <windows.h>

#include <vector>

#include "platform/common/x_internal.h"
#include "platform/win32/x_path_form.h"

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

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive path (C:\...) or a UNC or device path (\\...).
bool IsAbsolutePath(const wchar_t* path) {
  if (IsSlash(path[0])) return IsSlash(path[1]);
  return path[0] != 0 && path[1] == L':' && IsSlash(path[2]);
}

}  // namespace

// For a full path, the altered search order looks for the library's own dependencies in its
// folder first, not beside the host executable. The system leaves that order undefined for
// any other path, which keeps the standard one. A full path that reaches MAX_PATH loads in its
// extended-length form, as files do.
XHandle XLoadLibrary(const XWChar* path) {
  if (path == nullptr || !IsAbsolutePath(path)) return LoadLibraryW(path);
  XStringW form = {};
  if (!XSystemPathForm(path, &form)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HMODULE module = LoadLibraryExW(form.data, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  XStringWFree(&form);
  SetLastError(error);
  return module;
}

int XGetEnvironmentUtf8(const char* name, XStringA* value) {
  XStringAFree(value);
  XStringW wide_name = {};
  XStringWSetUtf8(&wide_name, name);
  if (wide_name.data == nullptr) return 0;
  int found = 0;
  // The size with its terminator, then the text; a value that grew in between is not read.
  const DWORD size = GetEnvironmentVariableW(wide_name.data, nullptr, 0);
  if (size > 0) {
    std::vector<wchar_t> wide(size);
    const DWORD units = GetEnvironmentVariableW(wide_name.data, wide.data(), size);
    if (units < size) {
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(units),
                                            nullptr, 0, nullptr, nullptr);
      std::vector<char> utf8(static_cast<size_t>(bytes) + 1);
      if (units == 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(units),
                                            utf8.data(), bytes, nullptr, nullptr) == bytes) {
        XStringAInitN(value, utf8.data(), static_cast<uint32_t>(bytes));
        found = 1;
      }
    }
  }
  XStringWFree(&wide_name);
  return found;
}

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
  HANDLE thread =
      CreateThread(nullptr, 0, start, context, suspended ? CREATE_SUSPENDED : 0, nullptr);
  if (thread != nullptr && highPriority) SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  return thread;
}

void XCloseThread(XHandle* thread) {
  if (*thread == nullptr) return;
  CloseHandle(*thread);
  *thread = nullptr;
}

namespace {

// Dispatches every waiting message. A WM_QUIT is taken out of the queue like any other
// message: it is not dispatched, and its exit code is kept in *quitCode for the caller to post
// again, since the thread's owner is the one meant to see it.
void PumpMessages(bool* quit, int* quitCode) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      *quit = true;
      *quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void XWaitPumpMessages(XHandle handle) {
  if (handle == nullptr) return;
  // QS_ALLINPUT with touch and pointer input, whatever _WIN32_WINNT the headers assume.
  constexpr DWORD kAllInput = 0x1CFF;
  HANDLE handles[1] = {handle};
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    const DWORD result =
        MsgWaitForMultipleObjectsEx(1, handles, INFINITE, kAllInput, MWMO_ALERTABLE);
    // A handle that cannot be waited on would otherwise spin here forever.
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) break;
    if (result == WAIT_OBJECT_0 + 1) PumpMessages(&quit, &quitCode);
  }
  // Posted only now: a quit message pending during the wait would end every peek at once.
  if (quit) PostQuitMessage(quitCode);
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

// Allocations start on the 64 KB allocation granularity, which covers the alignment asked for.
void* XMapAlignedPages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void XUnmapPages(void* pages, size_t /*size*/) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}
