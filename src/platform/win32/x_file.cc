// Win32: files by UTF-8 path through the runtime's wide-character functions, so that names
// outside the ANSI code page work.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/common/x_file_path.h"
#include "platform/common/x_internal.h"

using voice::XFileText;

namespace {

// False, with errno EINVAL, for an existing reparse point (a symbolic link) that a write
// would go through, or for an open descriptor that is no disk file (a device such as NUL or
// CON, a pipe): files are written and read as regular files only.
bool WritableName(const XWChar* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  errno = EINVAL;
  return false;
}
bool DiskFile(int fd) {
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

FILE* OpenFileUtf8(const char* path, const char* mode) {
  XFileText wide_path(path);
  XFileText wide_mode(mode);
  if (!wide_path.Usable() || !wide_mode.Usable()) return nullptr;
  if (strpbrk(mode, "wa+") != nullptr && !WritableName(wide_path.data())) return nullptr;
  FILE* file = _wfopen(wide_path.data(), wide_mode.data());
  if (file != nullptr && !DiskFile(_fileno(file))) {
    fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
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
  if (!wide_path.Usable() || !WritableName(wide_path.data())) return -1;
  const int fd = _wopen(wide_path.data(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0 || DiskFile(fd)) return fd;
  _close(fd);
  errno = EINVAL;
  return -1;
}

int XFileSizeOf(FILE* file, uint64_t* size) {
  struct _stat64 record;
  if (file == nullptr || _fstat64(_fileno(file), &record) != 0) return -1;
  *size = static_cast<uint64_t>(record.st_size);
  return 0;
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
