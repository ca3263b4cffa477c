// Win32: files by UTF-8 path through the runtime's wide-character functions, so that names
// outside the ANSI code page work.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/common/x_file_path.h"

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

int StatOpenFile(FILE* file, XFileStat* record) {
  return _fstat(_fileno(file), record);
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

size_t XFileWrite(int file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const size_t rest = size - done;
    const unsigned piece = rest > INT_MAX ? INT_MAX : static_cast<unsigned>(rest);
    const int n = _write(file, bytes + done, piece);
    if (n < 0) break;
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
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
