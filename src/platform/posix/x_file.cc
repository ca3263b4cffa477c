// POSIX: files by UTF-8 path. The system takes the bytes as they are; the conversion only
// refuses text that is not UTF-8, as the Windows side must.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/common/x_file_path.h"

using voice::XFileText;

FILE* OpenFileUtf8(const char* path, const char* mode) {
  if (!XFileText(path).Usable() || !XFileText(mode).Usable()) return nullptr;
  return fopen(path, mode);
}

int StatFileUtf8(const char* path, XFileStat* record) {
  if (!XFileText(path).Usable()) return -1;
  return stat(path, record);
}

int StatOpenFile(FILE* file, XFileStat* record) {
  return fstat(fileno(file), record);
}

int RemoveFileUtf8(const char* path) {
  if (!XFileText(path).Usable()) return -1;
  return remove(path);
}

int XWriteStandardError(const char* data, size_t size) {
  // A pipe or terminal may take part of the bytes; the rest follows until all are written.
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}
