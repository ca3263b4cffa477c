// Files written whole: the part both sides share.
#include <cerrno>

#include "platform/common/x_internal.h"

size_t XFileWrite(int file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const int64_t n = XFileWriteSome(file, bytes + done, size - done);
    if (n < 0) break;
    if (n == 0) {
      // A regular file that takes nothing has no room left.
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}
