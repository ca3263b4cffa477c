// Win32: files by UTF-8 path through the runtime's wide-character functions, so that names
// outside the ANSI code page work.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/common/x_file_path.h"
#include "platform/common/x_internal.h"

using voice::XFileText;

FILE* OpenFileUtf8(const char* path, const char* mode) {
  XFileText wide_path(path);
  XFileText wide_mode(mode);
  if (!wide_path.Usable() || !wide_mode.Usable()) return nullptr;
  return _wfopen(wide_path.data(), wide_mode.data());
}

int StatFileUtf8(const char* path, XFileStat* record) {
  XFileText wide_path(path);
  if (!wide_path.Usable()) return -1;
  return _wstat(wide_path.data(), record);
}

int RemoveFileUtf8(const char* path) {
  XFileText wide_path(path);
  if (!wide_path.Usable()) return -1;
  return _wremove(wide_path.data());
}

int XFileCreateUtf8(const char* path) {
  XFileText wide_path(path);
  if (!wide_path.Usable()) return -1;
  return _wopen(wide_path.data(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int64_t XFileWriteSome(int file, const void* data, size_t size) {
  return _write(file, data, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
}

int XFileClose(int file) {
  return _close(file);
}

int XFileIsNamed(int) {
  return 1;
}

namespace {

// Writes every byte to the handle; false when a write fails.
bool WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

BOOL WINAPI SystemIsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode);
}

BOOL WINAPI SystemWriteConsole(HANDLE console, const wchar_t* units, DWORD count, DWORD* written) {
  return WriteConsoleW(console, units, count, written, nullptr);
}

const XConsoleHooks kSystemConsole = {SystemIsConsole, SystemWriteConsole};
XConsoleHooks g_console = kSystemConsole;

// A console takes text in UTF-16: its code page would turn UTF-8 bytes into other characters.
// The text goes out in one call where it fits one (so lines of concurrent threads stay whole);
// bytes that are not UTF-8 show as U+FFFD.
bool WriteConsoleUtf8(HANDLE console, const char* data, size_t size) {
  if (size == 0) return true;
  if (size > INT_MAX) return false;
  const int count = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0);
  if (count <= 0) return false;
  wchar_t stack[4096];
  wchar_t* units = stack;
  if (static_cast<size_t>(count) > sizeof stack / sizeof stack[0]) {
    units = static_cast<wchar_t*>(malloc(static_cast<size_t>(count) * sizeof(wchar_t)));
    if (units == nullptr) return false;
  }
  bool ok = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), units, count) == count;
  // Older consoles refuse a single write much above 64 KB.
  constexpr DWORD kMaxUnits = 16384;
  for (int done = 0; ok && done < count;) {
    const DWORD piece = count - done > static_cast<int>(kMaxUnits) ? kMaxUnits : static_cast<DWORD>(count - done);
    DWORD written = 0;
    ok = g_console.write(console, units + done, piece, &written) && written > 0;
    done += static_cast<int>(written);
  }
  if (units != stack) free(units);
  return ok;
}

}  // namespace

int XWriteStandardError(const char* data, size_t size) {
  // The runtime's descriptor 2, so that a stream reopened with freopen is followed.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
  // The runtime may hold text that other code (an engine library) wrote to its stream; it
  // goes out first, so that the lines keep their order.
  fflush(stderr);
  // Files and pipes get the bytes as they are, LF line ends included.
  if (g_console.is_console(handle)) return WriteConsoleUtf8(handle, data, size) ? 1 : 0;
  return WriteAll(handle, data, size) ? 1 : 0;
}

void XSetConsoleHooks(const XConsoleHooks* hooks) { g_console = hooks != nullptr ? *hooks : kSystemConsole; }
