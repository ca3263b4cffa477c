// Win32: files by UTF-8 path through the runtime's wide-character functions, so that names
// outside the ANSI code page work.
#include <sys/stat.h>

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

int RemoveFileUtf8(const char* path) {
  XFileText wide_path(path);
  if (!wide_path.Usable()) return -1;
  return _wremove(wide_path.data());
}
