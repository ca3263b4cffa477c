#include "stream/stream_file.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<StreamFileWriteFn> g_write_fn{nullptr};
std::atomic<StreamFileCloseFn> g_close_fn{nullptr};

// The flush is its own step so that its errno survives the close: data still in the stream
// buffer is where a full disk shows.
int FlushAndClose(FILE* file) {
  int flushed = fflush(file);
  int err = errno;
  int closed = fclose(file);
  if (flushed != 0) {
    errno = err;
    return EOF;
  }
  return closed;
}

}  // namespace

size_t StreamFileWrite(const void* data, size_t size, FILE* file) {
  StreamFileWriteFn fn = g_write_fn.load(std::memory_order_relaxed);
  if (fn != nullptr) return fn(data, 1, size, file);
  return fwrite(data, 1, size, file);
}

int StreamFileClose(FILE* file) {
  StreamFileCloseFn fn = g_close_fn.load(std::memory_order_relaxed);
  if (fn != nullptr) return fn(file);
  return FlushAndClose(file);
}

void StreamFileSetWriteHook(StreamFileWriteFn fn) {
  g_write_fn.store(fn, std::memory_order_relaxed);
}

void StreamFileSetCloseHook(StreamFileCloseFn fn) {
  g_close_fn.store(fn, std::memory_order_relaxed);
}
