// Win32: files by UTF-8 path through the runtime's wide-character functions, so that names
// outside the ANSI code page work.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstdio>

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

}  // namespace

int XWriteStandardError(const char* data, size_t size) {
  // The runtime's descriptor 2, so that a stream reopened with freopen is followed. The bytes
  // go out as they are: what the runtime's stream wrote for a line reached files and pipes
  // with LF line ends too.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
  // The runtime may hold text that other code (an engine library) wrote to its stream; it
  // goes out first, so that the lines keep their order.
  fflush(stderr);
  return WriteAll(handle, data, size) ? 1 : 0;
}
