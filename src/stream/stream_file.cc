#include "stream/stream_file.h"

#include <atomic>
#include <cerrno>

#include "platform/x_platform.h"

namespace {

std::atomic<StreamFileWriteFn> g_write_fn{nullptr};
std::atomic<StreamFileCloseFn> g_close_fn{nullptr};


}  // namespace

size_t StreamFileWrite(const void* data, size_t size, FILE* file) {
  StreamFileWriteFn fn = g_write_fn.load(std::memory_order_relaxed);
  if (fn != nullptr) return fn(data, 1, size, file);
  return fwrite(data, 1, size, file);
}

// The flush is its own step so that its errno survives the close: data still in the stream
// buffer is where a full disk shows.
int StreamFileClose(FILE* file, int64_t* size) {
  int flushed = fflush(file);
  int err = errno;
  if (size != nullptr) {
    // A file removed while open has no name left: its size says nothing about the disk.
    XFileStat record;
    bool measured = flushed == 0 && StatOpenFile(file, &record) == 0 && record.st_nlink > 0;
    *size = measured ? static_cast<int64_t>(record.st_size) : -1;
  }
  StreamFileCloseFn fn = g_close_fn.load(std::memory_order_relaxed);
  int closed = fn != nullptr ? fn(file) : fclose(file);
  if (flushed != 0) {
    errno = err;
    return EOF;
  }
  return closed;
}

void StreamFileSetWriteHook(StreamFileWriteFn fn) {
  g_write_fn.store(fn, std::memory_order_relaxed);
}

void StreamFileSetCloseHook(StreamFileCloseFn fn) {
  g_close_fn.store(fn, std::memory_order_relaxed);
}
