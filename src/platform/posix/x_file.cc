// POSIX: files by UTF-8 path. The system takes the bytes as they are; the check only refuses
// what the Windows side cannot convert, without converting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/common/x_internal.h"

namespace {

// Text that is not UTF-8, or is empty, names no file: errno ENOENT and false, as on Windows.
bool Usable(const char* text) {
  const size_t length = text != nullptr ? strlen(text) : 0;
  uint64_t units = 0;
  if (length > 0 && length < UINT32_MAX &&
      XUtf8CountUtf16(text, static_cast<uint32_t>(length), &units)) {
    return true;
  }
  errno = ENOENT;
  return false;
}

}  // namespace

FILE* OpenFileUtf8(const char* path, const char* mode) {
  if (!Usable(path) || !Usable(mode)) return nullptr;
  return fopen(path, mode);
}

int StatFileUtf8(const char* path, XFileStat* record) {
  if (!Usable(path)) return -1;
  return stat(path, record);
}

int RemoveFileUtf8(const char* path) {
  if (!Usable(path)) return -1;
  return remove(path);
}

int XFileCreateUtf8(const char* path) {
  if (!Usable(path)) return -1;
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int64_t XFileWriteSome(int file, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = write(file, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int XFileClose(int file) {
  return close(file);
}

int XFileIsNamed(int file) {
  struct stat record;
  if (fstat(file, &record) != 0) return -1;
  return record.st_nlink > 0 ? 1 : 0;
}

int XWriteStandardError(const char* data, size_t size) {
  // A pipe or terminal may take part of the bytes; the rest follows until all are written.
  return XFileWrite(STDERR_FILENO, data, size) == size ? 1 : 0;
}
