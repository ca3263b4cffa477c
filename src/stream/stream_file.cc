#include "stream/stream_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/x_platform.h"

namespace {

std::atomic<StreamFileWriteFn> g_write_fn{nullptr};

// Holds the UTF-16 form of a UTF-8 text for the length of one file call.
class WidePath {
 public:
  explicit WidePath(const char* utf8) { XStringWSetUtf8(&str_, utf8); }
  ~WidePath() { XStringWFree(&str_); }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  // Invalid UTF-8 converts to nothing; an empty text is no path either.
  bool ok() const { return str_.data != nullptr && str_.length > 0; }
#if defined(_WIN32)
  const wchar_t* get() const { return str_.data; }
#endif

 private:
  XStringW str_ = {};
};

}  // namespace

FILE* OpenFileUtf8(const char* path, const char* mode) {
  WidePath wide_path(path);
  WidePath wide_mode(mode);
  if (!wide_path.ok() || !wide_mode.ok()) {
    errno = ENOENT;
    return nullptr;
  }
#if defined(_WIN32)
  return _wfopen(wide_path.get(), wide_mode.get());
#else
  return fopen(path, mode);
#endif
}

int StatFileUtf8(const char* path, StreamFileStat* record) {
  WidePath wide_path(path);
  if (!wide_path.ok()) {
    errno = ENOENT;
    return -1;
  }
#if defined(_WIN32)
  return _wstat(wide_path.get(), record);
#else
  return stat(path, record);
#endif
}

int RemoveFileUtf8(const char* path) {
  WidePath wide_path(path);
  if (!wide_path.ok()) {
    errno = ENOENT;
    return -1;
  }
#if defined(_WIN32)
  return _wremove(wide_path.get());
#else
  return remove(path);
#endif
}

size_t StreamFileWrite(const void* data, size_t size, FILE* file) {
  StreamFileWriteFn fn = g_write_fn.load(std::memory_order_relaxed);
  if (fn != nullptr) return fn(data, 1, size, file);
  return fwrite(data, 1, size, file);
}

void StreamFileSetWriteHook(StreamFileWriteFn fn) {
  g_write_fn.store(fn, std::memory_order_relaxed);
}
