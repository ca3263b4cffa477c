// POSIX: files by UTF-8 path. The system takes the bytes as they are; the conversion only
// refuses text that is not UTF-8, as the Windows side must.
#include <sys/stat.h>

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

int RemoveFileUtf8(const char* path) {
  if (!XFileText(path).Usable()) return -1;
  return remove(path);
}
