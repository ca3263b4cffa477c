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

// The open(2) flags of an fopen mode ("r", "w", "a", each with "+", "b", "x" or "e"); false
// with errno EINVAL for any other first letter, as fopen fails then.
bool ModeFlags(const char* mode, int* flags) {
  int access = O_RDONLY;
  int extra = 0;
  switch (mode[0]) {
    case 'r':
      break;
    case 'w':
      access = O_WRONLY;
      extra = O_CREAT | O_TRUNC;
      break;
    case 'a':
      access = O_WRONLY;
      extra = O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return false;
  }
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+') access = O_RDWR;
    if (*m == 'x') extra |= O_EXCL;
  }
  *flags = access | extra;
  return true;
}

// Opens a regular file only, without blocking (a FIFO or a device must never stall the
// caller in open), closed on exec, and, when the file is written, without following a final
// symlink: a link planted under the name must not redirect the bytes elsewhere. Returns the
// descriptor, in blocking mode again, or -1 with errno set: ELOOP for a final symlink when
// writing, ENXIO for a FIFO without a reader, EISDIR for a folder, EINVAL for any other file
// that is not regular.
int OpenRegular(const char* path, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat record;
  int err = 0;
  if (fstat(fd, &record) != 0)
    err = errno;
  else if (S_ISDIR(record.st_mode))
    err = EISDIR;
  else if (!S_ISREG(record.st_mode))
    err = EINVAL;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err == 0) return fd;
  close(fd);
  errno = err;
  return -1;
}

}  // namespace

FILE* OpenFileUtf8(const char* path, const char* mode) {
  int flags = 0;
  if (!Usable(path) || !Usable(mode) || !ModeFlags(mode, &flags)) return nullptr;
  const int fd = OpenRegular(path, flags);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return file;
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
  return OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC);
}

int XFileSizeOf(FILE* file, uint64_t* size) {
  struct stat record;
  if (file == nullptr || fstat(fileno(file), &record) != 0) return -1;
  *size = static_cast<uint64_t>(record.st_size);
  return 0;
}

int64_t XFileWriteSome(int file, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = write(file, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int XFileClose(int file) { return close(file); }

int XFileIsNamed(int file) {
  struct stat record;
  if (fstat(file, &record) != 0) return -1;
  return record.st_nlink > 0 ? 1 : 0;
}

int XWriteStandardError(const char* data, size_t size) {
  // A pipe or terminal may take part of the bytes; the rest follows until all are written.
  return XFileWrite(STDERR_FILENO, data, size) == size ? 1 : 0;
}
